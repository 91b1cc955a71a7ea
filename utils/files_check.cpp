// The download check and file hashing.

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

#include "utils/files.hpp"
#include "utils/files_detail.hpp"

namespace utils::files {

using detail::last_os_error;

std::string HashFilesError::message() const {
    return fmt::format("failed while hashing files: {}", io.message());
}

std::string HashFilesError::debug() const {
    return fmt::format("Io({})", io.debug());
}

namespace {

constexpr std::size_t HASH_CHUNK = 65536;

// Lets a `unique_ptr` own the OpenSSL context, so every return from the hashing function frees it.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The digest is shared by all pool threads; initialisation of a function's static is thread-safe.
// It stays owned here, so callers must not free it. A failed fetch gives null, which the caller
// checks for.
const EVP_MD* sha1_digest() {
    // Fetched once: an implicit fetch on every file would cost a provider lookup each time.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

// Two lower-case digits per byte, high half first: 0xa3 becomes `a3`, and the 20 bytes of a SHA-1
// become 40 characters.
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

std::expected<std::string, IoError> hash_file_sync(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_os_error(path));
    }
    // Closes the file on each return below. A returned error is built before this destructor runs,
    // so `close` cannot change errno first.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* md = sha1_digest();
    // Any failure to set up the digest is reported as lack of memory, whatever OpenSSL's own
    // reason.
    if (!ctx || md == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return std::unexpected(IoError{std::make_error_code(std::errc::not_enough_memory), path});
    }
    // One buffer per pool thread, reused for every file it hashes.
    thread_local std::vector<unsigned char> buffer(HASH_CHUNK);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before any data came; the same read is tried again.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_os_error(path));
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    return to_hex(digest, size);
}

std::size_t online_processors() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // `sysconf` gives -1 on failure, and the result serves as a job limit, so it is at least 1.
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

Task<std::expected<std::vector<std::string>, HashFilesError>> hash_files(
    std::vector<fs::path> paths, const progress::ProgressTracker& tracker) {
    using Result = std::expected<std::string, IoError>;
    tracker.set_length(paths.size());
    std::vector<std::string> digests(paths.size());
    std::optional<IoError> failure;
    // Each job copies its path, because after a failure running jobs are abandoned and may outlast
    // this coroutine and its `paths`. Results are handled in the calling coroutine, so `digests`
    // and `failure` need no lock. Storing by index keeps the order of the input although files
    // finish in any order.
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
    // Reached after a failure too, so the tracker is finished either way.
    tracker.finish();
    if (failure) {
        co_return std::unexpected(HashFilesError{.io = std::move(*failure)});
    }
    co_return digests;
}

}  // namespace detail

Task<std::expected<std::string, IoError>> hash_file(fs::path path) {
    // Capturing by reference works because `path` lives in this coroutine's frame, which waits
    // here for the job.
    co_return co_await runtime::spawn_blocking([&] { return detail::hash_file_sync(path); });
}

}  // namespace utils::files
