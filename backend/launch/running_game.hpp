#pragma once

// The record of a running game: one small file per game in the data
// directory's `running_games` folder, written once the game has started and
// removed once its end has been handled. A game outlives the launcher that
// started it; the record lets the next start find it and watch it again.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/text/json.hpp"

namespace backend::launch {

namespace fs = std::filesystem;

// The folder of the records, at the top of the data directory.
inline constexpr std::string_view RUNNING_GAMES_DIR = "running_games";

// `running_games/<dir_name>.json`, pretty JSON:
//   {"dir_name": "pack", "pid": 4242, "start_time": 81234, "launched_at": 1767139200}
struct RunningGame {
    // The directory name of the instance whose game it is.
    std::string dir_name;
    std::uint32_t pid = 0;
    // When the process started, in clock ticks after boot (field 22 of
    // /proc/<pid>/stat): a process id used again later comes with another,
    // until the system starts again.
    std::uint64_t start_time = 0;
    // When the game was launched, in seconds since the Unix epoch; a record
    // from before the system last started names no game of this run.
    std::uint64_t launched_at = 0;

    bool operator==(const RunningGame&) const = default;
};

struct RunningGameError {
    enum class Kind {
        Name,       // the directory name cannot name a record
        Serialize,  // the record could not be written as JSON
        Write,      // the file could not be written
        Read,       // the file could not be read or parsed
        Remove,     // the file could not be removed
    };
    using Source = std::variant<utils::paths::UnsafePathError, utils::json::Error,
                                utils::files::IoError, utils::files::ReadFileParsedError>;

    Kind kind = Kind::Read;
    Source source;

    // "invalid running game record name: {}", "failed to serialize running
    // game record: {}", "failed to write running game record: {}", "failed
    // to read running game record: {}", "failed to remove running game
    // record: {}".
    std::string message() const;
    bool operator==(const RunningGameError&) const = default;
};

// The record of the game process `pid` just started for the instance, or none
// when its start time cannot be read (it is gone already). Reads /proc on the
// calling thread.
std::optional<RunningGame> running_game_of(std::string dir_name, pid_t pid);

// Writes the record atomically and gives its path.
utils::runtime::Task<std::expected<fs::path, RunningGameError>> write_running_game(
    fs::path data_dir, RunningGame game);

// Removes a record file; a missing one is fine.
utils::runtime::Task<std::expected<void, RunningGameError>> remove_running_game(fs::path path);

// One file of the folder: its record, or why it holds none.
struct FoundRunningGame {
    fs::path path;
    std::expected<RunningGame, RunningGameError> record;
};

// Every `.json` file of the folder, read, in name order; a missing folder
// holds none. Other names are not records and are left out. Fails only when
// the folder cannot be listed.
utils::runtime::Task<std::expected<std::vector<FoundRunningGame>, RunningGameError>>
read_running_games(fs::path data_dir);

}  // namespace backend::launch

template <>
struct utils::json::Record<backend::launch::RunningGame> {
    using T = backend::launch::RunningGame;
    static constexpr std::string_view name = "RunningGame";
    static constexpr auto fields =
        std::make_tuple(field("dir_name", &T::dir_name), field("pid", &T::pid),
                        field("start_time", &T::start_time), field("launched_at", &T::launched_at));
};
