#pragma once

// One launcher per data directory. A second launcher on the same directory
// would move aside the staging folder the first one writes through, take
// its running games for its own and save the settings over it; so each
// launcher holds an exclusive advisory lock on a small file at the top of
// its data directory for as long as it runs. The kernel drops the lock when
// the process ends, however it ends; the file itself stays.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/files/files.hpp"

namespace launcher::data_dir_lock {

// At the top of the data directory. "Delete all launcher data" leaves it.
inline constexpr std::string_view FILE_NAME = "launcher.lock";

// How long a start waits for a launcher that is ending: a restart starts the
// new launcher just before the old one exits.
inline constexpr std::chrono::milliseconds WAIT{5000};
inline constexpr std::chrono::milliseconds POLL{100};

struct LockError {
    enum class Kind {
        CreateDir,  // the data directory could not be made
        Open,       // the lock file could not be opened or made
        Lock,       // the lock could not be asked for
    };
    Kind kind;
    utils::files::IoError cause;

    std::string message() const;
    friend bool operator==(const LockError&, const LockError&) = default;
};

// The lock, held until this is destroyed. Its descriptor is close-on-exec,
// so no child (a game, an installer, a Java check, the next launcher of a
// restart) keeps it once this process ends.
class Lock {
  public:
    explicit Lock(int fd) : fd_(fd) {}
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

  private:
    int fd_ = -1;
};

// The lock file of a data directory.
std::filesystem::path lock_path(const std::filesystem::path& data_dir);

// Takes the lock of `data_dir` without waiting, making the directory and
// the file when they are missing. A link at the file's name is never
// followed: it fails as `Open`. None: another process holds it.
std::expected<std::optional<Lock>, LockError> try_take(const std::filesystem::path& data_dir);

// `try_take`, asked again every `poll` while another process holds the
// lock, until `wait` has passed. None: it was held all that time.
std::expected<std::optional<Lock>, LockError> take(const std::filesystem::path& data_dir,
                                                   std::chrono::milliseconds wait = WAIT,
                                                   std::chrono::milliseconds poll = POLL);

}  // namespace launcher::data_dir_lock
