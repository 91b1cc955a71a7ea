/*
 * Downloads a batch of files with a number of parallel attempts that adapts to how the attempts
 * end. download_files checks the targets, creates the staging directory and the HTTP client, and
 * hands the tasks to a Scheduler. The Scheduler runs in the caller's coroutine and starts attempts
 * on a strand; they report back through the queue in Batch. Each attempt streams into a temporary
 * file and renames it onto the target after the content check. Transient failures are queued
 * again, while other failures end the batch; attempts still running are cancelled and awaited
 * before the call returns.
 */
#include "utils/net/adaptive_download.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <mutex>

#include "utils/error.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/adaptive_download_detail.hpp"
#include "utils/system/logging.hpp"

using utils::files::DownloadTask;
using utils::runtime::Task;

namespace utils::adaptive_download {

namespace asio = boost::asio;
using detail::Clock;

namespace {

const logging::Logger LOG("utils::adaptive_download");

// kind_name indexes this table with the enum value, so the names must stand in the order in which
// Kind declares its values.
constexpr std::array<std::string_view, 7> KIND_NAMES = {
    "Http", "Io", "ChunkTimeout", "MissingTempFile", "Mismatch", "OutsideRoot", "TargetNotFile"};

std::string_view kind_name(DownloadFileError::Kind kind) {
    return KIND_NAMES[static_cast<std::size_t>(kind)];
}

// The time-out error's own text.
constexpr std::string_view DEADLINE = "deadline has elapsed";

}  // namespace

// ---------------------------------------------------------------------------
// Errors

std::string DownloadFileError::message() const {
    // For OutsideRoot the source is no error but the allowed root as text, put there by
    // download_files; the cause then fills the second path of that message.
    const std::string cause = error::cause_message(source);
    switch (kind) {
        case Kind::Http:
            return error::with_cause("network request failed while downloading " + subject, cause);
        case Kind::Io:
            return error::with_cause("file I/O failed while downloading " + subject, cause);
        case Kind::ChunkTimeout:
            return error::with_cause("timed out while waiting for download chunk from " + subject,
                                     DEADLINE);
        case Kind::MissingTempFile:
            return fmt::format("temporary file {} does not exist after download", subject);
        case Kind::Mismatch:
            return error::with_cause(
                fmt::format("downloaded {} does not match its expected size or SHA-1", subject),
                cause);
        case Kind::OutsideRoot:
            return fmt::format("refusing to download to {}: it is not a path inside {}", subject,
                               cause);
        case Kind::TargetNotFile:
            return fmt::format("refusing to replace {} with a download: it is not a regular file",
                               subject);
    }
    return "download failed";
}

std::string DownloadFileError::debug() const {
    switch (kind) {
        case Kind::Http:
        case Kind::Mismatch:
            return fmt::format("{} {{ url: {:?}, source: {} }}", kind_name(kind), subject,
                               error::cause_debug(source));
        case Kind::Io: {
            const auto* code = std::get_if<std::error_code>(&source);
            // A source that holds no error code falls back to a default one, so the text is still
            // formed, with code 0.
            const auto io = code != nullptr ? *code : std::error_code();
            return fmt::format("Io {{ path: {:?}, source: Os {{ code: {}, message: {:?} }} }}",
                               subject, io.value(), io.message());
        }
        case Kind::ChunkTimeout:
            return fmt::format("ChunkTimeout {{ url: {:?}, source: Elapsed(()) }}", subject);
        case Kind::MissingTempFile:
        case Kind::TargetNotFile:
            return fmt::format("{} {{ path: {:?} }}", kind_name(kind), subject);
        case Kind::OutsideRoot:
            return fmt::format("OutsideRoot {{ path: {:?}, root: {:?} }}", subject,
                               error::cause_message(source));
    }
    return std::string(kind_name(kind));
}

namespace {

// The HTTP client's wordings of a failure worth repeating.
constexpr std::string_view TRANSIENT_TEXTS[] = {
    "connection closed before message completed",
    "peer closed connection without sending TLS close_notify",
    "peer closed connection",
    "connection closed",
    "connection reset",
    "connection aborted",
    "broken pipe",
    "connection error",
    "Connection refused",
    "Network is unreachable",
    "Connection timed out",
};

// Decides by elimination, and the order matters: kinds that fail the same way each time leave
// first, then time-outs and connect failures are accepted, then a status is judged by its number
// alone. Only what is left has its causes searched.
bool http_is_transient(const http::Error& e) {
    using Kind = http::Error::Kind;
    switch (e.kind) {
        // Refused before anything was sent, or a fault of the answer itself:
        // the same every time.
        case Kind::Builder:
        case Kind::Scheme:
        case Kind::Redirect:
        case Kind::Decode:
        case Kind::Aborted:
            return false;
        default:
            break;
    }
    if (e.is_timeout() || e.is_connect()) {
        return true;
    }
    // An answer with an error status did arrive, so its causes are not searched: TRANSIENT_STATUS
    // is the one status that is tried again.
    if (e.is_status()) {
        return e.status() == TRANSIENT_STATUS;
    }
    // A failure while sending the request (before any answer) is worth
    // repeating. The texts are looked for in the causes only: a URL that
    // happens to hold one of them must not make a failure transient.
    if (e.kind == Kind::Request) {
        return true;
    }
    // The search is case-sensitive and finds a text anywhere within a cause, so a wording wrapped
    // in a longer message still counts.
    for (const auto& cause : e.causes) {
        for (auto text : TRANSIENT_TEXTS) {
            if (cause.find(text) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The answer decides what the Scheduler does with a failed task: true puts it back in the queue,
// false ends the whole batch.
bool is_transient(const DownloadFileError& error) {
    using Kind = DownloadFileError::Kind;
    switch (error.kind) {
        case Kind::ChunkTimeout:
            return true;
        case Kind::Http: {
            const auto* http = std::get_if<http::Error>(&error.source);
            // A source of another type than the kind suggests counts as final rather than as worth
            // repeating.
            return http != nullptr && http_is_transient(*http);
        }
        case Kind::Mismatch: {
            // A body cut short by a dropped connection; another attempt may
            // get all of it. Wrong bytes of the right length would come again.
            const auto* mismatch = std::get_if<files::ContentMismatch>(&error.source);
            return mismatch != nullptr && mismatch->kind == files::ContentMismatch::Kind::Short;
        }
        // Disk errors and refused targets are local conditions that a new transfer does not
        // change.
        case Kind::Io:
        case Kind::MissingTempFile:
        case Kind::OutsideRoot:
        case Kind::TargetNotFile:
            return false;
    }
    return false;
}

namespace {

constexpr std::array<error::KindText, 5> BATCH_KINDS = {{
    {"ConnectionTimeout", "connection timed out after retries; latest error"},
    {"ConnectionTimeoutWithoutSource", "connection timed out after retries"},
    {"ClientBuild", "failed to build HTTP client for adaptive downloader"},
    {"TmpDir", "failed to create temp dir"},
    {"Download", "download failed"},
}};

}  // namespace

std::string AdaptiveDownloadError::message() const {
    const auto& row = error::of(BATCH_KINDS, kind);
    if (kind == Kind::ConnectionTimeoutWithoutSource) {
        return std::string(row.text);
    }
    // An I/O source also carries its path, which goes between the fixed text and the cause:
    // "failed to create temp dir", then the directory, then the system's message.
    if (const auto* io = std::get_if<files::IoError>(&source)) {
        return error::with_cause(fmt::format("{} {}", row.text, io->path.string()),
                                 io->code.message());
    }
    return error::with_cause(row.text, error::cause_message(source));
}

std::string AdaptiveDownloadError::debug() const {
    const auto& row = error::of(BATCH_KINDS, kind);
    if (kind == Kind::ConnectionTimeoutWithoutSource) {
        return std::string(row.name);
    }
    if (kind == Kind::ConnectionTimeout) {
        return fmt::format("{} {{ source: {} }}", row.name, error::cause_debug(source));
    }
    if (const auto* io = std::get_if<files::IoError>(&source)) {
        return fmt::format("{} {{ path: {:?}, source: Os {{ code: {}, message: {:?} }} }}",
                           row.name, io->path.string(), io->code.value(), io->code.message());
    }
    return fmt::format("{}({})", row.name, error::cause_debug(source));
}

// ---------------------------------------------------------------------------
// Tuning

namespace detail {

// Keeps the count and the time sum in step with the queue, so healthy() need not walk it. Records
// are appended in order of arrival, and removal stops at the first one still young enough. A
// record exactly WINDOW old stays, and so does the one just added, since on_finished stamps it
// with the same now.
void SlidingWindow::record(DownloadRecord record, Clock::time_point now) {
    records_.push_back(record);
    if (record.success) {
        ++success_count_;
        success_ms_sum_ += record.elapsed_ms;
    }
    while (!records_.empty() && now > records_.front().at && now - records_.front().at > WINDOW) {
        const auto& old = records_.front();
        if (old.success) {
            --success_count_;
            success_ms_sum_ -= old.elapsed_ms;
        }
        records_.pop_front();
    }
}

bool SlidingWindow::healthy() const {
    // With no records there is no evidence against raising the limit, and the division below would
    // be by zero.
    if (records_.empty()) {
        return true;
    }
    const double rate = static_cast<double>(success_count_) / static_cast<double>(records_.size());
    if (!(rate > MIN_SUCCESS_RATE)) {
        return false;
    }
    // The mean covers successes only. Failures are stored with 0 ms and would make a bad
    // connection look fast if they were counted. Both limits are strict: a value equal to its
    // bound is unhealthy.
    return success_count_ == 0 ||
           static_cast<double>(success_ms_sum_) / static_cast<double>(success_count_) < MAX_MEAN_MS;
}

// Called once for each attempt that succeeded or failed transiently; false tells the scheduler to
// give up. Only every ADJUST_EVERY-th call changes the limit, and the attempt that lands on that
// call picks the direction: a success may add one, a failure takes a quarter away. The calls
// between only feed the window.
bool ConcurrencyControl::on_finished(bool success, std::uint64_t elapsed_ms,
                                     Clock::time_point now) {
    window_.record(DownloadRecord{now, success ? elapsed_ms : 0, success}, now);
    if (--countdown_ > 0) {
        return true;
    }
    countdown_ = ADJUST_EVERY;
    const std::size_t current = limit_;
    // Lowering rounds the removed quarter up: a limit of 10 loses 13 / 4 = 3 and becomes 7, a
    // limit of 5 loses 8 / 4 = 2 and becomes 3, unless MIN_CONCURRENCY is higher.
    std::size_t next = current;
    if (success) {
        if (window_.healthy()) {
            next = std::min(current + 1, MAX_CONCURRENCY);
        }
    } else {
        // Nothing is left to lower at the minimum, so failures that land on an adjusting call are
        // counted instead, and enough of them end the batch.
        if (current == MIN_CONCURRENCY) {
            if (++timeouts_at_min_ >= MAX_TIMEOUTS_AT_MIN) {
                return false;
            }
            LOG.warn("Timeouts at min concurrency: {}", timeouts_at_min_);
        }
        // Three quarters, rounded down, never below the minimum.
        next = std::max(current - (current + 3) / 4, MIN_CONCURRENCY);
    }
    if (next != current) {
        // The count starts over when the limit comes down to the minimum again, so strikes from an
        // earlier stay there do not add up with new ones.
        if (next == MIN_CONCURRENCY) {
            timeouts_at_min_ = 0;
        }
        limit_ = next;
        LOG.debug("New concurrency: {}", next);
    }
    return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// One download

namespace unique_temp_path {
// Numbers every temporary file of the downloader in this process.
std::atomic<std::uint64_t> COUNTER{0};
}  // namespace unique_temp_path

namespace {

using files::IoError;

DownloadFileError http_failure(const DownloadTask& task, http::Error error) {
    // The client ends a transfer that receives nothing for CHUNK_TIMEOUT,
    // before the headers as after them; a time-out while connecting is the
    // connect limit's.
    if (error.is_timeout() && !error.during_connect()) {
        // Carries no source: message() supplies a fixed text for this kind. The URL is stored
        // without its user info, so that credentials do not reach messages or logs.
        return DownloadFileError{DownloadFileError::Kind::ChunkTimeout,
                                 task.url.without_userinfo()};
    }
    return DownloadFileError{DownloadFileError::Kind::Http, task.url.without_userinfo(),
                             std::move(error)};
}

// The path is a text rather than a path because finish() passes two of them, as "temp -> target".
DownloadFileError io_failure(std::string path, std::error_code code) {
    return DownloadFileError{DownloadFileError::Kind::Io, std::move(path), code};
}

DownloadFileError io_failure(const IoError& error) {
    return io_failure(error.path.string(), error.code);
}

// What the staged body should hold.
files::ExpectedContent expected_of(const DownloadTask& task) {
    return files::ExpectedContent{task.size, task.sha1};
}

DownloadFileError stream_failure(const DownloadTask& task, files::DownloadFileError error) {
    using Kind = files::DownloadFileError::Kind;
    // Each std::get relies on the source matching the kind and would throw std::bad_variant_access
    // otherwise. Mismatch leaves the switch and is built at the end.
    switch (error.kind) {
        case Kind::Http:
            return http_failure(task, std::get<http::Error>(std::move(error.source)));
        case Kind::Io:
            return io_failure(std::get<IoError>(error.source));
        case Kind::Mismatch:
            break;
    }
    return DownloadFileError{DownloadFileError::Kind::Mismatch, task.url.without_userinfo(),
                             std::get<files::ContentMismatch>(std::move(error.source))};
}

// Renames the checked staged file onto the target, which may only be a
// regular file (or a link, which is replaced as a link).
std::expected<void, DownloadFileError> finish(const DownloadTask& task, const fs::path& temp) {
    struct stat st;
    // Any failure of stat is reported as a missing file, whatever its error code says.
    if (::stat(temp.c_str(), &st) != 0) {
        return std::unexpected(
            DownloadFileError{DownloadFileError::Kind::MissingTempFile, temp.string()});
    }
    // lstat looks at the link itself, so a link to a directory passes as a link, while a real
    // directory is refused. A target that does not exist makes lstat fail and passes too.
    if (::lstat(task.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return std::unexpected(
            DownloadFileError{DownloadFileError::Kind::TargetNotFile, task.path.string()});
    }
    if (auto replaced = files::detail::replace_file_sync(temp, task.path); !replaced) {
        return std::unexpected(io_failure(
            fmt::format("{} -> {}", temp.string(), task.path.string()), replaced.error().code));
    }
    return {};
}

// The reference parameters belong to the calling coroutine, attempt(), which stays suspended until
// this one ends. The caller needs reported even after a failure, to take those bytes back from the
// tracker.
Task<std::expected<void, DownloadFileError>> download_one(const http::Client& client,
                                                          const DownloadTask& task,
                                                          const fs::path& staging,
                                                          const progress::ProgressTracker* reporter,
                                                          std::uint64_t& reported) {
    // The counter keeps names apart within the process, the process id between processes that
    // share a staging directory. Each attempt draws a new number, so a retry never reuses the file
    // name of the attempt before it.
    const auto number = unique_temp_path::COUNTER.fetch_add(1);
    files::TempFileGuard guard(staging / fmt::format("dl-{}-{}", ::getpid(), number));
    const fs::path& temp = *guard.path();
    const auto expected = expected_of(task);
    files::detail::OnWritten report;
    // Without a reporter the callback stays empty, and byte counts go nowhere.
    if (reporter) {
        report = [&](std::size_t size) {
            reported += size;
            reporter->inc(size);
        };
    }
    const fs::path parent = task.path.parent_path();
    // The rename happens in the blocking call that wrote the last bytes.
    std::expected<void, DownloadFileError> finished;
    const files::detail::AfterCheck rename = [&] { finished = finish(task, temp); };
    auto streamed = co_await files::detail::stream_to_file(client, task.url, parent, temp, expected,
                                                           report, rename);
    // Must be tested before finished, which starts out as a success and says nothing about a
    // transfer that failed before the rename ran.
    if (!streamed) {
        co_return std::unexpected(stream_failure(task, std::move(streamed.error())));
    }
    if (!finished) {
        co_return std::unexpected(std::move(finished.error()));
    }
    // The temporary name is gone now, since the file became the target, so the guard has nothing
    // left to look after.
    guard.take();
    co_return std::expected<void, DownloadFileError>{};
}

// The result of one attempt, with its task.
struct Outcome {
    enum class Kind { Success, Transient, Fatal };
    Kind kind = Kind::Success;
    // Handed back with the result so that the scheduler can queue it again after a transient
    // failure.
    DownloadTask task;
    // Stays 0 for a failed attempt; only successes are timed.
    std::uint64_t elapsed_ms = 0;
    // Set for both kinds of failure, empty on success.
    std::optional<DownloadFileError> error;
};

// What every attempt of one batch shares.
struct Shared {
    http::Client client;
    fs::path staging;
    // Lent by the caller, not owned. Scheduler::run waits for every attempt before it returns,
    // which keeps this pointer valid while they run.
    const progress::ProgressTracker* tracker;
    // True when the tracker counts bytes, false when it counts finished files.
    bool bytes_mode;
};

// One attempt: the download, its time, the settlement of the bytes it
// reported, and its classification.
Task<Outcome> attempt(const Shared& shared, DownloadTask task) {
    const auto start = Clock::now();
    std::uint64_t reported = 0;
    // When files are counted, the attempt reports nothing itself; the scheduler adds 1 for each
    // success.
    const auto* reporter = shared.bytes_mode ? shared.tracker : nullptr;
    auto result = co_await download_one(shared.client, task, shared.staging, reporter, reported);
    Outcome outcome;
    if (result) {
        // A finished file has reported exactly its size: any other length fails.
        outcome.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
            0,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    } else {
        // Takes back what this attempt added. If 300 of 1000 bytes had arrived, the 300 are
        // subtracted, and a retry that starts from 0 still ends at 1000 instead of 1300.
        if (reporter) {
            reporter->dec(reported);
        }
        const bool transient = is_transient(result.error());
        if (transient) {
            LOG.debug("Transient error downloading {}: {}", task.url.without_userinfo_and_query(),
                      result.error().debug());
        } else {
            LOG.debug("Error downloading {}: {}", task.url.without_userinfo_and_query(),
                      result.error().debug());
        }
        outcome.kind = transient ? Outcome::Kind::Transient : Outcome::Kind::Fatal;
        outcome.error = std::move(result.error());
    }
    // Moved only here: the download borrowed the task by reference, and the log lines above read
    // its URL.
    outcome.task = std::move(task);
    co_return outcome;
}

// ---------------------------------------------------------------------------
// The batch

// Whether `target` is a path strictly below `root` without "." or ".."
// components (compared as written: the paths are the launcher's own, built
// with the refusing joins, so this only catches what slipped through).
bool inside_root(const fs::path& root, const fs::path& target) {
    for (const auto& part : target) {
        if (part.empty() || part == "." || part == "..") {
            return false;  // a trailing "/", or a component that resolves elsewhere
        }
    }
    // The root itself is no file to download to: only what lies below it.
    auto rest = paths::rest_within(target, root);
    return rest && !rest->empty();
}

// Attempts run as coroutines of their own on one strand; they report to the
// scheduler, which runs in the caller's coroutine, through `finished`.
struct Batch {
    explicit Batch(asio::strand<runtime::Executor> s) : strand(std::move(s)) {}

    struct Child {
        // The running coroutine is tied to this signal's slot, so the signal has to live at least
        // as long. The completion handler holds the child for that reason.
        asio::cancellation_signal signal;
        bool done = false;  // on the strand
    };

    asio::strand<runtime::Executor> strand;

    // Guards the queue, failure, waiter and stopping, which the attempts and the scheduler touch
    // from different coroutines.
    std::mutex mutex;
    std::deque<std::optional<Outcome>> finished;  // none: an attempt that ended by an exception
    std::exception_ptr failure;                   // the first such exception
    std::shared_ptr<runtime::Waiter> waiter;
    // Set before the attempts are cancelled: an attempt that ends by that
    // cancellation is no failure of its own.
    bool stopping = false;

    // Wakes the scheduler once something is in `finished`.
    void report(std::optional<Outcome> outcome, std::exception_ptr error) {
        std::shared_ptr<runtime::Waiter> wake;
        {
            std::lock_guard lock(mutex);
            finished.push_back(std::move(outcome));
            if (error && !failure && !stopping) {
                failure = error;
            }
            // Moving the waiter out makes sure it is woken once; later reports find none and only
            // add to the queue. The wake itself comes after the lock is released, so the scheduler
            // does not run into a held mutex.
            wake = std::move(waiter);
        }
        if (wake) {
            wake->wake();
        }
    }

    // Waits until `finished` holds something.
    Task<void> wait_for_report() {
        auto wake = runtime::Waiter::make();
        {
            std::lock_guard lock(mutex);
            // The test and the storing of the waiter share one lock. With a gap between them, a
            // report could slip in, find no waiter, and leave the scheduler asleep with a full
            // queue. A report may still come before wait() starts, so the waiter must remember an
            // early wake.
            if (!finished.empty()) {
                co_return;
            }
            waiter = wake;
        }
        co_await wake->wait();
    }

    // Two layers of optional: an empty outer one means that nothing has been reported yet, an
    // empty inner one that an attempt ended by an exception.
    std::optional<std::optional<Outcome>> take() {
        std::lock_guard lock(mutex);
        if (finished.empty()) {
            return std::nullopt;
        }
        auto out = std::move(finished.front());
        finished.pop_front();
        return out;
    }
};

class Scheduler {
  public:
    Scheduler(std::shared_ptr<Batch> batch, std::shared_ptr<const Shared> shared,
              std::vector<DownloadTask> pending)
        : batch_(std::move(batch)), shared_(std::move(shared)), pending_(std::move(pending)) {}

    // Works in three phases: schedule until the batch is done or must end, then stop and drain
    // what still runs, then deliver the result. An exception of the scheduler itself, such as the
    // caller's cancellation, goes before one thrown by an attempt, and that before an ordinary
    // error.
    Task<std::expected<void, AdaptiveDownloadError>> run(detail::BatchStats* stats) {
        std::optional<AdaptiveDownloadError> failure;
        std::exception_ptr aborted;
        try {
            failure = co_await schedule(stats);
        } catch (...) {
            // Only stored here, because co_await is not allowed inside a catch handler and the
            // draining below has to wait.
            aborted = std::current_exception();
        }
        // Attempts still in flight use what the caller lent (the tracker):
        // none may outlive the call, so they are stopped and waited for,
        // even after the caller was cancelled.
        if (in_flight_ > 0) {
            stop_all();
            // In a cancelled coroutine the next co_await would otherwise throw at once, and the
            // loop would be left with attempts still running.
            co_await asio::this_coro::throw_if_cancelled(false);
            while (in_flight_ > 0) {
                co_await batch_->wait_for_report();
                // Each attempt reports exactly once, cancelled or not, so counting the reports is
                // enough; their contents are dropped.
                while (batch_->take()) {
                    --in_flight_;
                }
            }
        }
        if (aborted) {
            std::rethrow_exception(aborted);
        }
        // Read without the mutex: in_flight_ is 0 here, so no attempt is left that could write it.
        if (batch_->failure) {
            std::rethrow_exception(batch_->failure);
        }
        if (failure) {
            co_return std::unexpected(std::move(*failure));
        }
        co_return std::expected<void, AdaptiveDownloadError>{};
    }

  private:
    // Runs the batch until it is done or must end; the error it ends with.
    Task<std::optional<AdaptiveDownloadError>> schedule(detail::BatchStats* stats) {
        for (;;) {
            fill();
            if (stats) {
                stats->max_concurrency = std::max(stats->max_concurrency, control_.limit());
            }
            // Nothing runs even though fill() has just had its chance, so pending_ is empty as
            // well and the batch is complete.
            if (in_flight_ == 0) {
                co_return std::nullopt;
            }
            std::optional<std::optional<Outcome>> next;
            // Loops because a wake only says that something was reported; the queue is asked again
            // each time.
            while (!(next = batch_->take())) {
                co_await batch_->wait_for_report();
            }
            --in_flight_;
            if (!*next) {
                co_return std::nullopt;  // an attempt threw; `run` rethrows it
            }
            Outcome& outcome = **next;
            if (stats) {
                // Counts retries too, but not attempts that ended by an exception.
                ++stats->attempts;
            }
            switch (outcome.kind) {
                case Outcome::Kind::Fatal:
                    // Returns while other attempts may still be running; run() cancels them and
                    // waits.
                    co_return AdaptiveDownloadError{AdaptiveDownloadError::Kind::Download,
                                                    std::move(*outcome.error)};
                case Outcome::Kind::Transient:
                    // Kept as the cause to show if the batch later gives up. No count is kept per
                    // task: a file may be retried as long as on_finished() lets the batch go on.
                    last_error_ = std::move(outcome.error);
                    // The next task to start.
                    pending_.push_back(std::move(outcome.task));
                    break;
                case Outcome::Kind::Success:
                    if (!shared_->bytes_mode) {
                        shared_->tracker->inc(1);
                    }
                    break;
            }
            const bool success = outcome.kind == Outcome::Kind::Success;
            // Fatal outcomes have returned already, so only successes and transient failures
            // influence the limit.
            if (!control_.on_finished(success, outcome.elapsed_ms, Clock::now())) {
                if (last_error_) {
                    co_return AdaptiveDownloadError{AdaptiveDownloadError::Kind::ConnectionTimeout,
                                                    std::move(*last_error_)};
                }
                co_return AdaptiveDownloadError{
                    .kind = AdaptiveDownloadError::Kind::ConnectionTimeoutWithoutSource};
            }
        }
    }

    // Starts tasks from the end of `pending` while the limit allows.
    void fill() {
        // Takes from the back, so the last task given starts first, and a task that was just put
        // back is the next to go. After the limit has been lowered, nothing starts until enough
        // running attempts have ended.
        while (in_flight_ < control_.limit() && !pending_.empty()) {
            DownloadTask task = std::move(pending_.back());
            pending_.pop_back();
            start(std::move(task));
        }
    }

    void start(DownloadTask task) {
        auto child = std::make_shared<Batch::Child>();
        children_.push_back(child);
        ++in_flight_;
        // The lambda holds its own reference to the shared data and owns the task. co_spawn keeps
        // the function object alive while its coroutine runs, so the captures remain valid across
        // suspensions.
        auto body = [shared = shared_, task = std::move(task)]() mutable -> Task<Outcome> {
            co_return co_await attempt(*shared, std::move(task));
        };
        asio::co_spawn(batch_->strand, std::move(body),
                       asio::bind_cancellation_slot(
                           child->signal.slot(),
                           [batch = batch_, child](std::exception_ptr error, Outcome outcome) {
                               // Tells stop_all() that this attempt is over, so it no longer emits
                               // a cancellation for it. With an error, the Outcome argument is
                               // only a default value and is not passed on.
                               child->done = true;
                               if (error) {
                                   batch->report(std::nullopt, error);
                               } else {
                                   batch->report(std::move(outcome), nullptr);
                               }
                           }));
        // Forget the children that are over, so a long batch does not pile them up.
        if (children_.size() > 2 * MAX_CONCURRENCY) {
            // A count of 1 means that only this list still holds the child: the completion
            // handler, which has its own reference while the attempt runs, is gone. Waiting for
            // more than twice MAX_CONCURRENCY entries avoids a sweep on each start.
            std::erase_if(children_, [](const auto& c) { return c.use_count() == 1; });
        }
    }

    // Cancels every attempt still running, on the strand they run on.
    void stop_all() {
        {
            // Set before the cancellations are posted, so the exceptions they cause are not
            // recorded as a failure of the batch.
            std::lock_guard lock(batch_->mutex);
            batch_->stopping = true;
        }
        for (auto& child : children_) {
            // A cancellation signal may not be emitted while its coroutine runs on another thread,
            // so the emit goes through the same strand. The attempt can end before the posted call
            // gets its turn, hence the test of done inside it.
            asio::post(batch_->strand, [child] {
                if (!child->done) {
                    child->signal.emit(asio::cancellation_type::terminal);
                }
            });
        }
        // The posted calls hold their own references, so the children outlive this list.
        children_.clear();
    }

    std::shared_ptr<Batch> batch_;
    std::shared_ptr<const Shared> shared_;
    // Used as a stack: tasks are started from, and put back at, the end.
    std::vector<DownloadTask> pending_;
    std::vector<std::shared_ptr<Batch::Child>> children_;
    // Attempts started whose report has not been taken yet. One that has finished but still waits
    // in the queue counts as well and occupies a place under the limit.
    std::size_t in_flight_ = 0;
    detail::ConcurrencyControl control_;
    std::optional<DownloadFileError> last_error_;
};

}  // namespace

namespace detail {

Task<std::expected<void, AdaptiveDownloadError>> download_files(
    std::vector<DownloadTask> tasks, fs::path staging_dir, std::optional<fs::path> root,
    const progress::ProgressTracker& tracker, BatchStats* stats) {
    using Result = std::expected<void, AdaptiveDownloadError>;
    // An empty batch succeeds without creating the staging directory or touching the tracker.
    if (tasks.empty()) {
        co_return Result{};
    }
    const fs::path allowed = root ? *root : [&] {
        // "data/.tmp/" stands for "data/.tmp" too.
        fs::path staging = staging_dir;
        // A path with a trailing slash has no file name, and its parent is the same directory
        // without the slash. One step removes the slash, and the next turns "data/.tmp" into
        // "data", the default root.
        if (!staging.has_filename()) {
            staging = staging.parent_path();
        }
        return staging.parent_path();
    }();
    // All targets are checked before anything is created or requested, so one bad path refuses the
    // batch with the disk untouched.
    for (const auto& task : tasks) {
        if (!inside_root(allowed, task.path)) {
            co_return std::unexpected(
                AdaptiveDownloadError{AdaptiveDownloadError::Kind::Download,
                                      DownloadFileError{DownloadFileError::Kind::OutsideRoot,
                                                        task.path.string(), allowed.string()}});
        }
    }

    auto made = co_await runtime::spawn_blocking(
        [&] { return files::detail::create_dir_all(staging_dir); });
    if (!made) {
        co_return std::unexpected(AdaptiveDownloadError{
            AdaptiveDownloadError::Kind::TmpDir, files::IoError{made.error().code, staging_dir}});
    }

    // One task without a size switches the whole batch to counting files. Sizes of 100 and 250
    // give a length of 350; if either is unknown, the length is 2.
    const bool bytes_mode =
        std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.size.has_value(); });
    if (bytes_mode) {
        std::uint64_t total = 0;
        for (const auto& task : tasks) {
            total += *task.size;
        }
        tracker.set_length(total);
    } else {
        tracker.set_length(tasks.size());
    }

    http::ClientOptions options;
    options.connect_timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(CONNECT_TIMEOUT);
    options.stall_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(CHUNK_TIMEOUT);
    // No limit on the whole transfer, since a large file on a slow line may rightly take long. The
    // stall limit ends a transfer that has stopped receiving.
    options.timeout = std::nullopt;
    auto client = http::Client::create(options);
    if (!client) {
        co_return std::unexpected(AdaptiveDownloadError{AdaptiveDownloadError::Kind::ClientBuild,
                                                        std::move(client.error())});
    }

    auto executor = co_await asio::this_coro::executor;
    // The strand is built on the caller's executor, so attempts use the same threads, while their
    // handlers do not run at the same time as each other.
    auto batch = std::make_shared<Batch>(asio::make_strand(executor));
    // The staging path is moved only now, after the directory was created and the default root
    // derived from it.
    auto shared = std::make_shared<const Shared>(
        Shared{std::move(*client), std::move(staging_dir), &tracker, bytes_mode});
    Scheduler scheduler(std::move(batch), std::move(shared), std::move(tasks));
    co_return co_await scheduler.run(stats);
}

}  // namespace detail

}  // namespace utils::adaptive_download
