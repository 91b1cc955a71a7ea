// Atomic writes, JSON files and the plain download helpers.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "utils/error.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/files.hpp"

using utils::runtime::Task;

namespace utils::files {

using detail::Fd;
using detail::io_error;
using detail::last_os_error;

// ---------------------------------------------------------------------------
// Errors

namespace {

std::string json_debug(const json::Error& e) {
    if (!e.position) {
        return fmt::format("Error {{ message: {:?} }}", e.message);
    }
    return fmt::format("Error {{ message: {:?}, line: {}, column: {} }}", e.message,
                       e.position->line, e.position->column);
}

// The debug form of what a kind carries; the JSON reader's error shows its
// message and position by name.
struct DebugCause : error::Cause {
    using Cause::operator();
    std::string operator()(const json::Error& e) const { return json_debug(e); }
};

constexpr std::array<error::KindText, 2> READ_KINDS = {{
    {"Io", "failed to read JSON file from disk"},
    {"Json", "failed to parse JSON file from disk"},
}};

constexpr std::array<error::KindText, 2> WRITE_KINDS = {{
    {"Io", "failed to write JSON file to disk"},
    {"Json", "failed to serialize JSON payload"},
}};

constexpr error::KindText FETCH_HTTP = {"Http", "network request failed while fetching JSON file"};
constexpr error::KindText FETCH_JSON = {"Json", "failed to parse downloaded JSON"};
constexpr error::KindText FETCH_MISMATCH = {
    "Mismatch", "downloaded JSON does not match its expected size or SHA-1"};

constexpr std::array<error::KindText, 3> FETCH_KINDS = {{FETCH_HTTP, FETCH_JSON, FETCH_MISMATCH}};

constexpr std::array<error::KindText, 4> DOWNLOAD_PARSED_KINDS = {{
    FETCH_HTTP,
    FETCH_JSON,
    {"Io", "file I/O failed while saving downloaded JSON file"},
    FETCH_MISMATCH,
}};

constexpr std::array<error::KindText, 3> DOWNLOAD_KINDS = {{
    {"Http", "network request failed while downloading file"},
    {"Io", "file I/O failed while downloading file"},
    {"Mismatch", "downloaded file does not match its expected size or SHA-1"},
}};

constexpr std::array<error::KindText, 3> READ_OR_DOWNLOAD_KINDS = {{
    {"Check", "failed to check local JSON file"},
    {"Read", "failed to read local JSON file"},
    {"Download", "failed to download JSON file"},
}};

}  // namespace

std::string ContentMismatch::message() const {
    if (const auto* digests = std::get_if<Digests>(&source)) {
        return fmt::format("expected SHA-1 {}, got {}", digests->expected, digests->actual);
    }
    const auto& size = std::get<Sizes>(source);
    if (kind == Kind::Long) {
        return fmt::format("the body is longer than the expected {} bytes", size.expected);
    }
    return fmt::format("the body ended after {} of {} bytes", size.actual, size.expected);
}

std::string ContentMismatch::debug() const {
    if (const auto* digests = std::get_if<Digests>(&source)) {
        return fmt::format("Sha1 {{ expected: {:?}, actual: {:?} }}", digests->expected,
                           digests->actual);
    }
    const auto& size = std::get<Sizes>(source);
    if (kind == Kind::Long) {
        return fmt::format("Long {{ expected: {}, read: {} }}", size.expected, size.actual);
    }
    return fmt::format("Short {{ expected: {}, actual: {} }}", size.expected, size.actual);
}

ReadFileParsedError ReadFileParsedError::from_io(IoError io) {
    return {Kind::Io, std::move(io)};
}

ReadFileParsedError ReadFileParsedError::from_json(json::Error json) {
    return {Kind::Json, std::move(json)};
}

std::string ReadFileParsedError::message() const {
    return error::kind_message(READ_KINDS, kind, true, source);
}

std::string ReadFileParsedError::debug() const {
    return error::kind_debug(READ_KINDS, kind, true, source, DebugCause{{true}});
}

WriteFileJsonError WriteFileJsonError::from_io(IoError io) {
    return {Kind::Io, std::move(io)};
}

WriteFileJsonError WriteFileJsonError::from_json(json::Error json) {
    return {Kind::Json, std::move(json)};
}

std::string WriteFileJsonError::message() const {
    return error::kind_message(WRITE_KINDS, kind, true, source);
}

std::string WriteFileJsonError::debug() const {
    return error::kind_debug(WRITE_KINDS, kind, true, source, DebugCause{{true}});
}

FetchFileParsedError FetchFileParsedError::from_http(http::Error http) {
    return {Kind::Http, std::move(http)};
}

FetchFileParsedError FetchFileParsedError::from_json(json::Error json) {
    return {Kind::Json, std::move(json)};
}

FetchFileParsedError FetchFileParsedError::from_mismatch(ContentMismatch mismatch) {
    return {Kind::Mismatch, std::move(mismatch)};
}

std::string FetchFileParsedError::message() const {
    return error::kind_message(FETCH_KINDS, kind, true, source);
}

std::string FetchFileParsedError::debug() const {
    return error::kind_debug(FETCH_KINDS, kind, true, source, DebugCause{{true}});
}

DownloadFileParsedError DownloadFileParsedError::from_fetch(FetchFileParsedError fetch) {
    using Fetch = FetchFileParsedError::Kind;
    const Kind kind = fetch.kind == Fetch::Http   ? Kind::Http
                      : fetch.kind == Fetch::Json ? Kind::Json
                                                  : Kind::Mismatch;
    auto cause = [](auto&& carried) -> decltype(DownloadFileParsedError::source) {
        return std::move(carried);
    };
    return {kind, std::visit(cause, std::move(fetch.source))};
}

DownloadFileParsedError DownloadFileParsedError::from_io(IoError io) {
    return {Kind::Io, std::move(io)};
}

std::string DownloadFileParsedError::message() const {
    return error::kind_message(DOWNLOAD_PARSED_KINDS, kind, true, source);
}

std::string DownloadFileParsedError::debug() const {
    return error::kind_debug(DOWNLOAD_PARSED_KINDS, kind, true, source, DebugCause{{true}});
}

DownloadFileError DownloadFileError::from_http(http::Error http) {
    return {Kind::Http, std::move(http)};
}

DownloadFileError DownloadFileError::from_io(IoError io) {
    return {Kind::Io, std::move(io)};
}

DownloadFileError DownloadFileError::from_mismatch(ContentMismatch mismatch) {
    return {Kind::Mismatch, std::move(mismatch)};
}

std::string DownloadFileError::message() const {
    return error::kind_message(DOWNLOAD_KINDS, kind, true, source);
}

std::string DownloadFileError::debug() const {
    return error::kind_debug(DOWNLOAD_KINDS, kind, true, source, DebugCause{{true}});
}

std::string ReadOrDownloadParsedError::message() const {
    return error::kind_message(READ_OR_DOWNLOAD_KINDS, kind, true, source);
}

std::string ReadOrDownloadParsedError::debug() const {
    return error::kind_debug(READ_OR_DOWNLOAD_KINDS, kind, true, source, DebugCause{{true}});
}

// ---------------------------------------------------------------------------
// Shared pieces

namespace detail {

void Fd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::error_code Fd::close() {
    if (fd_ < 0) {
        return {};
    }
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        return std::error_code(errno, std::system_category());
    }
    return {};
}

std::expected<void, IoError> write_all(int fd, const char* data, std::size_t size,
                                       const fs::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_os_error(path));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::size_t, IoError> read_full(int fd, char* buffer, std::size_t size,
                                              const fs::path& path) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_os_error(path));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Atomic writes

namespace {

// Flushes a folder's entries, so a rename inside it is on stable storage.
// The rename has happened either way, so a failure is only logged; file
// systems that cannot flush a folder say so with EINVAL and are left alone.
void sync_dir(const fs::path& dir) {
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        if (errno != EINVAL) {
            detail::LOG.warn("Failed to flush the folder {}: {}", folder.string(),
                             last_os_error(folder).message());
        }
    }
}

// The temporary file with the bytes, flushed to stable storage.
std::expected<void, IoError> write_temp(const fs::path& temp, std::string_view bytes,
                                        std::optional<fs::perms> mode) {
    const auto create_mode = mode ? static_cast<mode_t>(*mode) : mode_t{0666};
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode));
    if (fd.get() < 0) {
        return std::unexpected(last_os_error(temp));
    }
    // The umask only takes bits away; a mode asked for is set exactly.
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) {
        return std::unexpected(last_os_error(temp));
    }
    if (auto written = detail::write_all(fd.get(), bytes.data(), bytes.size(), temp); !written) {
        return written;
    }
    if (::fsync(fd.get()) != 0) {
        return std::unexpected(last_os_error(temp));
    }
    if (auto ec = fd.close()) {
        return std::unexpected(io_error(ec, temp));
    }
    return {};
}

std::expected<void, IoError> write_file_atomic_sync(const fs::path& target, std::string_view bytes,
                                                    std::optional<fs::perms> mode) {
    if (auto made = detail::create_dir_all(target.parent_path()); !made) {
        return made;
    }
    auto temp = temp_path_for(target);
    if (auto written = write_temp(temp, bytes, mode); !written) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return written;
    }
    // A failed rename keeps the old target and leaves the new bytes beside it.
    if (auto replaced = detail::replace_file_sync(temp, target); !replaced) {
        return replaced;
    }
    sync_dir(target.parent_path());
    return {};
}

}  // namespace

Task<std::expected<void, IoError>> write_file_atomic(fs::path target, std::string_view bytes,
                                                     std::optional<fs::perms> mode) {
    co_return co_await runtime::spawn_blocking(
        [&] { return write_file_atomic_sync(target, bytes, mode); });
}

namespace {

// Renames `from` to `to` unless something is at `to` already (EEXIST then).
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
        return {error, std::generic_category()};
    }
    // A file system without the flag: look first. Two backups of one file in
    // the same instant are not expected there.
    std::error_code ec;
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        return ec ? ec : std::make_error_code(std::errc::file_exists);
    }
    fs::rename(from, to, ec);
    return ec;
}

// Past this many backups of one file within one second, something else is
// wrong; the last error is given.
constexpr int MAX_BACKUP_NAMES = 1000;

}  // namespace

Task<std::expected<std::optional<fs::path>, IoError>> backup_corrupt_file(fs::path path) {
    using Result = std::expected<std::optional<fs::path>, IoError>;
    co_return co_await runtime::spawn_blocking([&]() -> Result {
        std::error_code ec;
        static_cast<void>(fs::status(path, ec));
        if (ec) {
            return std::optional<fs::path>{};  // nothing there to keep
        }
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        auto base = path.native();
        base += fmt::format(".corrupt-{}", std::max<std::int64_t>(0, seconds));
        for (int n = 1; n <= MAX_BACKUP_NAMES; ++n) {
            fs::path backup_path(n == 1 ? base : fmt::format("{}-{}", base, n));
            ec = rename_no_replace(path, backup_path);
            if (!ec) {
                return std::optional<fs::path>{std::move(backup_path)};
            }
            if (ec != std::errc::file_exists) {
                break;
            }
        }
        return std::unexpected(io_error(ec, path));
    });
}

std::expected<std::string, IoError> read_file_sync(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected(last_os_error(path));
    }
    std::string out;
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        auto n = detail::read_full(fd.get(), buffer, sizeof buffer, path);
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        out.append(buffer, *n);
        if (*n < sizeof buffer) {
            return out;
        }
    }
}

Task<std::expected<std::string, IoError>> read_file(fs::path path) {
    co_return co_await runtime::spawn_blocking([&] { return read_file_sync(path); });
}

namespace detail {

Task<std::expected<void, WriteFileJsonError>> write_json_text(
    fs::path target, std::expected<std::string, json::Error> text) {
    if (!text) {
        co_return std::unexpected(WriteFileJsonError::from_json(std::move(text.error())));
    }
    auto written = co_await write_file_atomic(std::move(target), *text);
    if (!written) {
        co_return std::unexpected(WriteFileJsonError::from_io(std::move(written.error())));
    }
    co_return std::expected<void, WriteFileJsonError>{};
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Fetches and downloads

namespace {

// A download's file being written: every piece is written whole. Blocking
// calls, for the pool.
class BodyFile {
  public:
    // Creates or truncates `path` for writing.
    static std::expected<BodyFile, IoError> create(const fs::path& path) {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            return std::unexpected(last_os_error(path));
        }
        return BodyFile(std::move(fd), path);
    }

    std::expected<void, IoError> write(std::string_view piece) {
        if (auto written = detail::write_all(fd_.get(), piece.data(), piece.size(), path_);
            !written) {
            return written;
        }
        size_ += piece.size();
        return {};
    }

    // Closes the file (no sync to stable storage).
    std::expected<void, IoError> close() {
        if (auto ec = fd_.close()) {
            return std::unexpected(io_error(ec, path_));
        }
        return {};
    }

    std::uint64_t size() const { return size_; }

  private:
    BodyFile(Fd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    Fd fd_;
    fs::path path_;
    std::uint64_t size_ = 0;
};

bool same_digest(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The mismatch, if any, of a complete body of `size` bytes whose SHA-1 is
// `sha1`. The size is compared first: a short body is reported as short even
// when a digest is expected too.
std::optional<ContentMismatch> check_content(const ExpectedContent& expected, std::uint64_t size,
                                             const std::string& sha1) {
    if (expected.size && size != *expected.size) {
        return ContentMismatch{
            size < *expected.size ? ContentMismatch::Kind::Short : ContentMismatch::Kind::Long,
            ContentMismatch::Sizes{*expected.size, size}};
    }
    if (expected.sha1 && !expected.sha1->empty() && !same_digest(*expected.sha1, sha1)) {
        return ContentMismatch{ContentMismatch::Kind::Sha1,
                               ContentMismatch::Digests{*expected.sha1, sha1}};
    }
    return std::nullopt;
}

// A body is waited for in batches of this size (its end comes sooner); while
// one is written and hashed the client fills its other buffer.
constexpr std::size_t BODY_BATCH = 1024 * 1024;
// A batch at least this large is hashed beside its write, on another thread
// of the pool: hashing costs about as much as writing to the page cache.
constexpr std::size_t SPLIT_BATCH = 256 * 1024;
// About what one call on the pool writes before it hands back to the
// coroutine, which reports progress and notices an abort between calls.
constexpr std::uint64_t CALL_LIMIT = 8 * 1024 * 1024;

// How many bytes of a body to wait for when `read` have come. The first
// bytes are taken at once (they create the file), except that a body known
// to be small is waited for whole. With a size known, a batch waits for one
// byte more than the size leaves (which shows a body longer than expected),
// so the last batch comes with the end of the body and is finished in the
// same call on the pool.
std::size_t batch_wanted(const ExpectedContent& expected, std::uint64_t read) {
    if (!expected.size) {
        return read == 0 ? 1 : BODY_BATCH;
    }
    const std::uint64_t rest = *expected.size - std::min(read, *expected.size);
    if (read == 0 && rest >= BODY_BATCH) {
        return 1;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(rest + 1, BODY_BATCH));
}

// The mismatch of a body of which `read` bytes have come, when that is more
// than expected.
std::optional<ContentMismatch> too_long(const ExpectedContent& expected, std::uint64_t read) {
    if (expected.size && read > *expected.size) {
        return ContentMismatch{ContentMismatch::Kind::Long,
                               ContentMismatch::Sizes{*expected.size, read}};
    }
    return std::nullopt;
}

// Work handed to another thread of the blocking pool, which the thread that
// handed it over takes back when no thread has started it by the time it
// needs the result. So a busy pool costs no more than doing both in turn,
// and waiting on the pool from within it can never starve.
class SideJob {
  public:
    explicit SideJob(std::function<void()> work) : work_(std::move(work)) {}

    // Runs the work unless someone already did or does; false then.
    bool run_if_waiting() {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::Waiting) {
                return false;
            }
            state_ = State::Running;
        }
        work_();
        {
            std::lock_guard lock(mutex_);
            state_ = State::Done;
        }
        done_.notify_all();
        return true;
    }

    // Runs the work here if nobody started it, else waits until it is done.
    void finish() {
        if (run_if_waiting()) {
            return;
        }
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return state_ == State::Done; });
    }

  private:
    enum class State { Waiting, Running, Done };
    std::function<void()> work_;
    std::mutex mutex_;
    std::condition_variable done_;
    State state_ = State::Waiting;
};

// Runs `side` beside `main` (both on the blocking pool) and returns main's
// result once both are done.
template <class Main>
std::invoke_result_t<Main&> run_beside(std::function<void()> side, Main main) {
    auto job = std::make_shared<SideJob>(std::move(side));
    runtime::blocking_pool().post([job] { job->run_if_waiting(); });
    auto result = main();
    job->finish();
    return result;
}

// A body on its way into its file: calls for the blocking pool, one at a
// time. Each call writes and hashes what the response has ready, so while
// the body comes faster than the disk takes it, one call takes batch after
// batch without a hop back to the coroutine in between.
class BodyWriter {
  public:
    BodyWriter(const fs::path& make_dir, const fs::path& temp, const ExpectedContent& expected,
               const detail::AfterCheck& after_check)
        : make_dir_(make_dir), temp_(temp), expected_(expected), after_check_(after_check) {}

    // False when the digest could not be set up (out of memory).
    bool ok() const { return digest_.ok(); }
    // How many bytes the next batch should wait for.
    std::size_t wanted() const { return batch_wanted(expected_, read_); }
    // Bytes in the file so far.
    std::uint64_t written() const { return file_ ? file_->size() : 0; }

    // Writes `batch` (the last one unless `more`) and then every batch the
    // response has ready, up to CALL_LIMIT bytes in all. At the end of the
    // body, closes the file, checks it and runs the after-check. True once
    // all is done; false when the coroutine is to wait for more.
    std::expected<bool, DownloadFileError> drain(http::Response& response, std::string& batch,
                                                 bool more) {
        std::uint64_t this_call = 0;
        for (;;) {
            read_ += batch.size();
            if (auto mismatch = too_long(expected_, read_)) {
                return std::unexpected(DownloadFileError::from_mismatch(std::move(*mismatch)));
            }
            if (auto written = write(batch); !written) {
                return std::unexpected(std::move(written.error()));
            }
            if (!more) {
                return finish();
            }
            this_call += batch.size();
            if (this_call >= CALL_LIMIT) {
                return false;
            }
            auto next = response.try_next_batch(batch, wanted());
            if (!next) {
                return false;
            }
            if (!*next) {
                return std::unexpected(DownloadFileError::from_http(std::move(next->error())));
            }
            more = **next;
        }
    }

  private:
    std::expected<void, DownloadFileError> write(const std::string& batch) {
        if (!file_) {
            if (auto made = detail::create_dir_all(make_dir_); !made) {
                return std::unexpected(DownloadFileError::from_io(std::move(made.error())));
            }
            auto created = BodyFile::create(temp_);
            if (!created) {
                return std::unexpected(DownloadFileError::from_io(std::move(created.error())));
            }
            file_.emplace(std::move(*created));
        }
        auto write_all = [&] { return file_->write(batch); };
        auto hash = [&] { digest_.update(batch.data(), batch.size()); };
        std::expected<void, IoError> written;
        if (batch.size() < SPLIT_BATCH) {
            written = write_all();
            hash();
        } else {
            written = run_beside(hash, write_all);
        }
        if (!written) {
            return std::unexpected(DownloadFileError::from_io(std::move(written.error())));
        }
        return {};
    }

    std::expected<bool, DownloadFileError> finish() {
        if (auto closed = file_->close(); !closed) {
            return std::unexpected(DownloadFileError::from_io(std::move(closed.error())));
        }
        if (auto mismatch = check_content(expected_, file_->size(), digest_.hex_digest())) {
            return std::unexpected(DownloadFileError::from_mismatch(std::move(*mismatch)));
        }
        if (after_check_) {
            after_check_();
        }
        return true;
    }

    const fs::path& make_dir_;
    const fs::path& temp_;
    const ExpectedContent& expected_;
    const detail::AfterCheck& after_check_;
    detail::Sha1 digest_;
    std::optional<BodyFile> file_;
    std::uint64_t read_ = 0;
};

// GETs `url`; an error status fails. The answer comes once the first
// `wanted` body bytes are in as well.
Task<std::expected<http::Response, http::Error>> get_ok(const http::Client& client,
                                                        const url::Url& url, std::size_t wanted) {
    auto request = http::Request::get(url);
    request.wait_for_body = wanted;
    auto response = co_await client.send(std::move(request));
    if (!response) {
        co_return std::unexpected(std::move(response.error()));
    }
    co_return std::move(*response).error_for_status();
}

}  // namespace

namespace detail {

Task<std::expected<std::string, FetchFileParsedError>> fetch_body(http::Client client, url::Url url,
                                                                  ExpectedContent expected) {
    auto response = co_await get_ok(client, url, batch_wanted(expected, 0));
    if (!response) {
        co_return std::unexpected(FetchFileParsedError::from_http(std::move(response.error())));
    }
    std::string body;
    std::string batch;
    for (bool more = true; more;) {
        auto got = co_await response->next_batch(batch, batch_wanted(expected, body.size()));
        if (!got) {
            co_return std::unexpected(FetchFileParsedError::from_http(std::move(got.error())));
        }
        more = *got;
        if (body.empty()) {
            std::swap(body, batch);
        } else {
            body += batch;
        }
        if (auto mismatch = too_long(expected, body.size())) {
            co_return std::unexpected(FetchFileParsedError::from_mismatch(std::move(*mismatch)));
        }
    }
    if (expected.size || (expected.sha1 && !expected.sha1->empty())) {
        std::string digest = expected.sha1 ? sha1_hex(body) : std::string();
        if (auto mismatch = check_content(expected, body.size(), digest)) {
            co_return std::unexpected(FetchFileParsedError::from_mismatch(std::move(*mismatch)));
        }
    }
    co_return body;
}

Task<std::expected<void, DownloadFileError>> stream_to_file(
    const http::Client& client, const url::Url& url, const fs::path& make_dir, const fs::path& temp,
    const ExpectedContent& expected, const OnWritten& on_written, const AfterCheck& after_check) {
    BodyWriter writer(make_dir, temp, expected, after_check);
    if (!writer.ok()) {
        co_return std::unexpected(DownloadFileError::from_io(
            io_error(std::make_error_code(std::errc::not_enough_memory), temp)));
    }
    auto response = co_await get_ok(client, url, writer.wanted());
    if (!response) {
        co_return std::unexpected(DownloadFileError::from_http(std::move(response.error())));
    }
    std::string batch;
    for (;;) {
        auto more = co_await response->next_batch(batch, writer.wanted());
        if (!more) {
            co_return std::unexpected(DownloadFileError::from_http(std::move(more.error())));
        }
        const auto before = writer.written();
        auto drain = [&] { return writer.drain(*response, batch, *more); };
        auto drained = co_await runtime::spawn_blocking(drain);
        // Bytes that reached the file are told even when what came after failed.
        if (on_written && writer.written() > before) {
            on_written(writer.written() - before);
        }
        if (!drained) {
            co_return std::unexpected(std::move(drained.error()));
        }
        if (*drained) {
            co_return std::expected<void, DownloadFileError>{};
        }
    }
}

}  // namespace detail

Task<std::expected<void, DownloadFileError>> download_file(http::Client client, url::Url url,
                                                           fs::path target,
                                                           ExpectedContent expected) {
    // The folders come first, whatever the server answers.
    auto made = co_await runtime::spawn_blocking(
        [&] { return detail::create_dir_all(target.parent_path()); });
    if (!made) {
        co_return std::unexpected(DownloadFileError::from_io(std::move(made.error())));
    }
    TempFileGuard guard(temp_path_for(target));
    const fs::path temp = *guard.path();
    const fs::path nothing_more;  // the folders are there
    const detail::OnWritten unreported;
    auto streamed =
        co_await detail::stream_to_file(client, url, nothing_more, temp, expected, unreported);
    if (!streamed) {
        co_return std::unexpected(std::move(streamed.error()));
    }
    auto replaced = co_await atomic_replace_file(temp, target);
    if (!replaced) {
        co_return std::unexpected(DownloadFileError::from_io(std::move(replaced.error())));
    }
    guard.take();
    co_return std::expected<void, DownloadFileError>{};
}

}  // namespace utils::files
