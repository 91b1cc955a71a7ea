/*
 * Holds a data directory through flock on a file inside it, with Lock owning the descriptor.
 * try_take makes the directory, opens the file and asks once; take repeats that until it gets the
 * lock, an error or the deadline. Results have three outcomes: an error, an empty optional when
 * the lock is held elsewhere, or a Lock.
 */
#include "launcher/data_dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/error.hpp"

namespace launcher::data_dir_lock {

namespace fs = std::filesystem;

namespace {

constexpr std::array<utils::error::KindText, 3> KINDS = {{
    {"CreateDir", "failed to create the data directory"},
    {"Open", "failed to open the data directory's lock file"},
    {"Lock", "failed to lock the data directory"},
}};

// Reads errno, so it must be called straight after the failed call, before anything else can
// overwrite it.
LockError last_error(LockError::Kind kind, const fs::path& path) {
    return LockError{kind,
                     utils::files::IoError{std::error_code(errno, std::generic_category()), path}};
}

}  // namespace

std::string LockError::message() const {
    return utils::error::with_cause(utils::error::of(KINDS, kind).text, cause.message());
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
    // The descriptor held before passes to other and stays open, with its lock, until other is
    // destroyed.
    std::swap(fd_, other.fd_);
    return *this;
}

Lock::~Lock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

fs::path lock_path(const fs::path& data_dir) {
    return data_dir / FILE_NAME;
}

std::expected<std::optional<Lock>, LockError> try_take(const fs::path& data_dir) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) {
        return std::unexpected(LockError{LockError::Kind::CreateDir, {ec, data_dir}});
    }
    auto path = lock_path(data_dir);
    // A link there is refused: followed, it would make or lock a file
    // anywhere it points, outside the data directory.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return std::unexpected(last_error(LockError::Kind::Open, path));
    }
    // Owned from here on, so the returns below that do not hand the lock over close the
    // descriptor.
    Lock lock(fd);
    int rc = 0;
    // A signal can interrupt the call without deciding anything, so it is asked again.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        return std::optional<Lock>(std::move(lock));
    }
    if (errno == EWOULDBLOCK) {
        return std::optional<Lock>{};
    }
    return std::unexpected(last_error(LockError::Kind::Lock, path));
}

std::expected<std::optional<Lock>, LockError> take(const fs::path& data_dir,
                                                   std::chrono::milliseconds wait,
                                                   std::chrono::milliseconds poll) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        auto taken = try_take(data_dir);
        // The deadline is checked after an attempt, so a wait of zero still tries once. With a
        // wait of 300 ms and a poll of 50 ms, tries come at about 0, 50, 100 and so on, the last
        // at or just after 300. An error ends the loop at once.
        if (!taken || *taken || std::chrono::steady_clock::now() >= deadline) {
            return taken;
        }
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace launcher::data_dir_lock
