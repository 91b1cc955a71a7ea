// The download check and file hashing.

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <unordered_map>

#include "utils/error.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"

using utils::runtime::Task;

namespace utils::files {

using detail::Fd;
using detail::last_os_error;

std::string HashFilesError::message() const {
    return error::with_cause("failed while hashing files", io.message());
}

std::string HashFilesError::debug() const {
    return fmt::format("Io({})", io.debug());
}

namespace {

constexpr std::array<error::KindText, 2> DOWNLOAD_TASKS_KINDS = {{
    {"Io", "failed while reading local files for download checks"},
    {"HashFiles", "failed while hashing local files for download checks"},
}};

}  // namespace

GetDownloadTasksError GetDownloadTasksError::from_io(IoError io) {
    return GetDownloadTasksError{Kind::Io, std::move(io)};
}

GetDownloadTasksError GetDownloadTasksError::from_hash(HashFilesError hash) {
    return GetDownloadTasksError{Kind::HashFiles, std::move(hash)};
}

std::string GetDownloadTasksError::message() const {
    return error::kind_message(DOWNLOAD_TASKS_KINDS, kind, true, source);
}

std::string GetDownloadTasksError::debug() const {
    return error::kind_debug(DOWNLOAD_TASKS_KINDS, kind, true, source);
}

namespace {

constexpr std::size_t HASH_CHUNK = 65536;

// Hashing runs on the blocking pool, whose threads are joined only when the
// process exits. OpenSSL's own clean-up at exit would free its locks under a
// hash still running then and hang the exit, so it is turned off before
// anything else can start OpenSSL.
[[maybe_unused]] const bool OPENSSL_KEPT_AT_EXIT =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

const EVP_MD* sha1_digest() {
    // Fetched once: an implicit fetch on every file would cost a provider lookup each time.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

std::string to_hex(const unsigned char* bytes, unsigned int size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (unsigned int i = 0; i < size; ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace

namespace detail {

Sha1::Sha1() {
    const EVP_MD* md = sha1_digest();
    ctx_ = EVP_MD_CTX_new();
    if (ctx_ && (md == nullptr || EVP_DigestInit_ex(ctx_, md, nullptr) != 1)) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

Sha1::~Sha1() {
    EVP_MD_CTX_free(ctx_);
}

void Sha1::update(const void* data, std::size_t size) {
    if (ctx_) {
        EVP_DigestUpdate(ctx_, data, size);
    }
}

std::string Sha1::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_, digest, &size) != 1) {
        return {};
    }
    return to_hex(digest, size);
}

std::string sha1_hex(std::string_view bytes) {
    Sha1 sha1;
    sha1.update(bytes.data(), bytes.size());
    return sha1.hex_digest();
}

std::expected<std::string, IoError> hash_file_sync(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected(last_os_error(path));
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    Sha1 sha1;
    if (!sha1.ok()) {
        return std::unexpected(IoError{std::make_error_code(std::errc::not_enough_memory), path});
    }
    // One buffer per pool thread, reused for every file it hashes.
    thread_local std::vector<char> buffer(HASH_CHUNK);
    while (true) {
        auto n = read_full(fd.get(), buffer.data(), buffer.size(), path);
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        sha1.update(buffer.data(), *n);
        if (*n < buffer.size()) {
            return sha1.hex_digest();
        }
    }
}

std::size_t online_processors() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

Task<std::expected<std::vector<std::string>, HashFilesError>> hash_files(
    std::vector<fs::path> paths, const progress::ProgressTracker& tracker) {
    using Result = std::expected<std::string, IoError>;
    tracker.set_length(paths.size());
    std::vector<std::string> digests(paths.size());
    std::optional<IoError> failure;
    co_await run_blocking_bounded<Result>(
        online_processors(), paths.size(),
        [&](std::size_t i) { return [path = paths[i]] { return hash_file_sync(path); }; },
        [&](std::size_t i, Result result) {
            if (!result) {
                failure = std::move(result.error());
                return false;
            }
            digests[i] = std::move(*result);
            tracker.inc(1);
            return true;
        });
    tracker.finish();
    if (failure) {
        co_return std::unexpected(HashFilesError{.io = std::move(*failure)});
    }
    co_return digests;
}

}  // namespace detail

Task<std::expected<std::string, IoError>> hash_file(fs::path path) {
    co_return co_await runtime::spawn_blocking([&] { return detail::hash_file_sync(path); });
}

// ---------------------------------------------------------------------------
// The download check

namespace {

// What one status query learned about a path.
struct LocalFileState {
    bool missing = true;  // absent, or not a regular file
    std::uint64_t size = 0;
};

std::expected<LocalFileState, IoError> local_state(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return LocalFileState{};
        }
        return std::unexpected(last_os_error(path));
    }
    if (!S_ISREG(st.st_mode)) {
        return LocalFileState{};
    }
    return LocalFileState{false, static_cast<std::uint64_t>(st.st_size)};
}

enum class Decision { InOrder, Download, Hash };

// The rule for one task given its file's state, up to the digest.
Decision decide(const CheckTask& task, const LocalFileState& state) {
    if (state.missing || (task.size && *task.size != state.size)) {
        return Decision::Download;
    }
    if (!task.sha1) {
        return Decision::InOrder;
    }
    // An empty expected digest cannot be verified: fetch again.
    return task.sha1->empty() ? Decision::Download : Decision::Hash;
}

DownloadTask download_of(const CheckTask& task) {
    return DownloadTask{task.url, task.path, task.size, task.sha1};
}

using StateMap = std::unordered_map<fs::path, LocalFileState>;

// One status query per distinct path, one after another, in list order.
std::expected<StateMap, IoError> status_pass(const std::vector<CheckTask>& tasks) {
    StateMap states;
    for (const auto& task : tasks) {
        if (states.contains(task.path)) {
            continue;
        }
        auto state = local_state(task.path);
        if (!state) {
            return std::unexpected(std::move(state.error()));
        }
        states.emplace(task.path, *state);
    }
    return states;
}

}  // namespace

Task<std::expected<std::optional<DownloadTask>, IoError>> get_download_task(CheckTask task) {
    using Result = std::expected<std::optional<DownloadTask>, IoError>;
    co_return co_await runtime::spawn_blocking([&]() -> Result {
        auto state = local_state(task.path);
        if (!state) {
            return std::unexpected(std::move(state.error()));
        }
        Decision decision = decide(task, *state);
        if (decision == Decision::Hash) {
            auto digest = detail::hash_file_sync(task.path);
            if (!digest) {
                return std::unexpected(std::move(digest.error()));
            }
            decision = *digest == *task.sha1 ? Decision::InOrder : Decision::Download;
        }
        if (decision == Decision::InOrder) {
            return std::optional<DownloadTask>{};
        }
        return download_of(task);
    });
}

namespace detail {

Task<std::expected<std::vector<DownloadTask>, GetDownloadTasksError>> get_download_tasks(
    std::vector<CheckTask> tasks, const progress::ProgressTracker& tracker) {
    if (tasks.empty()) {
        co_return std::vector<DownloadTask>{};
    }
    auto states = co_await runtime::spawn_blocking([&] { return status_pass(tasks); });
    if (!states) {
        co_return std::unexpected(GetDownloadTasksError::from_io(std::move(states.error())));
    }

    // Each path that needs its bytes checked is hashed once, in order of first appearance.
    std::vector<fs::path> to_hash;
    std::unordered_map<fs::path, std::size_t> hash_index;
    for (const auto& task : tasks) {
        if (decide(task, states->at(task.path)) == Decision::Hash &&
            hash_index.emplace(task.path, to_hash.size()).second) {
            to_hash.push_back(task.path);
        }
    }
    auto digests = co_await hash_files(std::move(to_hash), tracker);
    if (!digests) {
        co_return std::unexpected(GetDownloadTasksError::from_hash(std::move(digests.error())));
    }

    std::vector<DownloadTask> downloads;
    std::unordered_map<fs::path, std::size_t> download_index;
    for (const auto& task : tasks) {
        Decision decision = decide(task, states->at(task.path));
        if (decision == Decision::Hash) {
            const auto& digest = (*digests)[hash_index.at(task.path)];
            decision = digest == *task.sha1 ? Decision::InOrder : Decision::Download;
        }
        if (decision != Decision::Download) {
            continue;
        }
        // A later task for the same path replaces the earlier one's source.
        auto [it, inserted] = download_index.emplace(task.path, downloads.size());
        if (inserted) {
            downloads.push_back(download_of(task));
        } else {
            downloads[it->second] = download_of(task);
        }
    }
    co_return downloads;
}

}  // namespace detail

void log_check_tasks(std::string_view reason, std::string_view instance,
                     const std::vector<CheckTask>& tasks) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        detail::LOG.debug("{} for instance '{}' check[{}]: {} -> {}", reason, instance, i,
                          tasks[i].url.without_userinfo_and_query(), tasks[i].path.string());
    }
}

void log_download_tasks(std::string_view reason, std::string_view instance,
                        std::size_t checked_count, const std::vector<DownloadTask>& tasks) {
    detail::LOG.info("{} for instance '{}': checked {} file(s), {} need download", reason, instance,
                     checked_count, tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        detail::LOG.debug("{} for instance '{}' download[{}]: {} -> {}", reason, instance, i,
                          tasks[i].url.without_userinfo_and_query(), tasks[i].path.string());
    }
}

}  // namespace utils::files
