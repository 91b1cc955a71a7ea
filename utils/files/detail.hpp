#pragma once

// Pieces shared by the sources of the files module and the downloader of the
// same file foundation (utils/adaptive_download); not for other modules.

#include <openssl/evp.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"

namespace utils::files::detail {

// The module's log target.
extern const logging::Logger LOG;

// The IoError of a failed call about `path`.
IoError io_error(std::error_code code, const fs::path& path = {});
// The IoError of the last failed system call (errno).
IoError last_os_error(const fs::path& path = {});

// An incremental SHA-1.
class Sha1 {
  public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    // False when the digest could not be set up (out of memory).
    bool ok() const { return ctx_ != nullptr; }
    void update(const void* data, std::size_t size);
    // 40 lower-case hexadecimal digits; the computation is over after it.
    std::string hex_digest();

  private:
    EVP_MD_CTX* ctx_ = nullptr;
};

// The SHA-1 of `bytes` as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

// The SHA-1 of a file, read on the calling thread.
std::expected<std::string, IoError> hash_file_sync(const fs::path& path);

// Appends the entries of `dir` to `out`; entries read before a failure stay.
// An entry that is gone by the time its type is read is left out. The test
// seam `before_status` runs for each entry between the read of the directory
// and that of the entry's type.
std::expected<void, IoError> read_dir_sync(
    const fs::path& dir, std::vector<DirEntry>& out,
    const std::function<void(const fs::path&)>& before_status = {});

// An open file descriptor, closed on destruction.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    // Closes now; the error of close(2), if any.
    std::error_code close();

  private:
    void reset();
    int fd_;
};

// Writes all of `data`, going on after short writes and interruptions.
std::expected<void, IoError> write_all(int fd, const char* data, std::size_t size,
                                       const fs::path& path);

// Reads until `buffer` is full or the file ends, going on after
// interruptions; the count read (less than `size` only at the end).
std::expected<std::size_t, IoError> read_full(int fd, char* buffer, std::size_t size,
                                              const fs::path& path);

// Creates `dir` and its missing ancestors; an empty path needs nothing.
std::expected<void, IoError> create_dir_all(const fs::path& dir);

// Renames `temp` over `target` in one step; the error names the target.
// Across file systems the bytes are copied to a `RecordedTempBeside` first;
// the test seam `before_rename` runs once they are there, before that file
// is renamed over the target.
std::expected<void, IoError> replace_file_sync(
    const fs::path& temp, const fs::path& target,
    const std::function<void(const fs::path&)>& before_rename = {});

// Told how many more bytes are in the file after each call on the blocking
// pool that wrote some.
using OnWritten = std::function<void(std::size_t)>;
// Runs on the blocking pool right after a body passed its check, in the same
// call; it keeps its own outcome.
using AfterCheck = std::function<void()>;

// GETs `url` with `client` (an error status fails), then, once the body
// starts, creates `make_dir` with its missing ancestors (none when empty)
// and the file `temp`, writes and hashes the body into it in batches (two
// buffers of at most 2 MiB in memory), closes it (no sync to stable
// storage), checks it against `expected` and runs `after_check` (if any); a
// body longer than expected stops as soon as it shows. `temp` is left for
// the caller to rename or remove. A failure is that of `download_file`.
runtime::Task<std::expected<void, DownloadFileError>> stream_to_file(
    const http::Client& client, const url::Url& url, const fs::path& make_dir, const fs::path& temp,
    const ExpectedContent& expected, const OnWritten& on_written,
    const AfterCheck& after_check = {});

// The number of processors online, at least 1.
std::size_t online_processors();

// Runs `make_job(i)()` for every index below `count` on the blocking pool,
// at most `limit` at a time, taken in index order. `limit` workers each pull
// the next index until none is left, so a long list costs no hand-over per
// item. `make_job(i)` (which copies what the job needs) and `on_done(i,
// result)` run on the workers under one lock, so they may use the caller's
// state without more locking; when `on_done` returns false no further job
// starts and this returns at once. Jobs still running then are abandoned:
// they finish on the pool, and neither callback is called again, so nothing
// touches the caller's state after it returns (or is cancelled). Jobs must
// not throw.
//
// utils::limit bounds coroutines: a batch of blocking calls through it would
// pay a hand-over to the pool and back for every item, which with thousands
// of small files costs more than hashing them. These workers pay it once
// per worker.
template <class R, class MakeJob, class OnDone>
runtime::Task<void> run_blocking_bounded(std::size_t limit, std::size_t count, MakeJob make_job,
                                         OnDone on_done) {
    namespace asio = boost::asio;
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    if (count == 0) {
        co_return;
    }
    limit = std::max<std::size_t>(1, std::min(limit, count));
    struct Shared {
        Shared(asio::any_io_executor ex, std::size_t count, std::size_t limit, MakeJob make_job,
               OnDone on_done)
            : count(count),
              make_job(std::move(make_job)),
              on_done(std::move(on_done)),
              finished(std::move(ex), limit) {}
        std::mutex mutex;
        bool stopped = false;
        std::size_t next = 0;
        std::size_t count;
        MakeJob make_job;
        OnDone on_done;
        // One message per worker that ends; room for all, so none waits.
        Channel finished;
    };
    auto executor = co_await asio::this_coro::executor;
    // An abandoned worker still reports into the caller's context, which
    // therefore must outlive it: the runtime waits for these counts.
    auto& calls = runtime::detail::blocking_calls(executor);
    auto shared =
        std::make_shared<Shared>(executor, count, limit, std::move(make_job), std::move(on_done));
    auto worker = [shared, &calls]() mutable {
        while (true) {
            std::optional<std::invoke_result_t<MakeJob&, std::size_t>> job;
            std::size_t i;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopped || shared->next >= shared->count) {
                    break;
                }
                i = shared->next++;
                job.emplace(shared->make_job(i));
            }
            R result = (*job)();
            std::lock_guard lock(shared->mutex);
            if (shared->stopped) {
                break;
            }
            if (!shared->on_done(i, std::move(result))) {
                shared->stopped = true;
                break;
            }
        }
        shared->finished.try_send(boost::system::error_code{});
        shared.reset();  // the channel may go here, with its hold on the caller's context
        calls.end();
    };
    // Whatever way this ends (done, refused, cancelled), no callback runs after.
    struct StopOnExit {
        Shared& shared;
        ~StopOnExit() {
            std::lock_guard lock(shared.mutex);
            shared.stopped = true;
        }
    } stop_on_exit{*shared};

    for (std::size_t k = 0; k < limit; ++k) {
        calls.begin();
        runtime::blocking_pool().post(worker);
    }
    for (std::size_t ended = 0; ended < limit; ++ended) {
        try {
            co_await shared->finished.async_receive(asio::use_awaitable);
        } catch (const boost::system::system_error& e) {
            // A cancelled wait is an abort like any other, whatever the channel calls it.
            if (e.code() == asio::experimental::error::channel_cancelled) {
                throw boost::system::system_error(asio::error::operation_aborted);
            }
            throw;
        }
        std::lock_guard lock(shared->mutex);
        if (shared->stopped) {
            break;  // refused: the other workers are abandoned
        }
    }
}

}  // namespace utils::files::detail
