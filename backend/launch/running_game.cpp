/*
 * Keeps track of started games as JSON files, one per instance directory name, in a folder under
 * the data directory. A record is made from a live process, then written, and the path that
 * writing returns is what removal takes later. Reading goes through the folder and pairs each
 * record's path with its content or its error. Nothing is held in memory between calls, so the
 * folder is the only shared state.
 */
#include "backend/launch/running_game.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <utility>

#include "utils/error.hpp"
#include "utils/system/process.hpp"

using utils::runtime::Task;

namespace backend::launch {

namespace {

// Writing appends this suffix and reading filters by it, so records written under another suffix
// would no longer be found.
constexpr std::string_view RECORD_SUFFIX = ".json";

constexpr std::array<utils::error::KindText, 5> RUNNING_GAME_KINDS = {{
    {"Name", "invalid running game record name"},
    {"Serialize", "failed to serialize running game record"},
    {"Write", "failed to write running game record"},
    {"Read", "failed to read running game record"},
    {"Remove", "failed to remove running game record"},
}};

RunningGameError io_error(RunningGameError::Kind kind, std::error_code code, fs::path path) {
    return RunningGameError{kind, utils::files::IoError{code, std::move(path)}};
}

}  // namespace

std::string RunningGameError::message() const {
    return utils::error::kind_message(RUNNING_GAME_KINDS, kind, true, source);
}

// The system can give a process id out again, so the start time is stored beside it to tell the
// game from a later process with the same number. Without a start time no record is made.
std::optional<RunningGame> running_game_of(std::string dir_name, pid_t pid) {
    auto started = utils::process::start_time(pid);
    if (!started) {
        return std::nullopt;
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // A clock set before 1970 gives a negative count, which is raised to 0, because casting -1 to
    // unsigned would give 18446744073709551615.
    return RunningGame{std::move(dir_name), static_cast<std::uint32_t>(pid), *started,
                       static_cast<std::uint64_t>(std::max<decltype(now)>(now, 0))};
}

namespace {

// Where the instance's record lives.
std::expected<fs::path, RunningGameError> running_game_path(const fs::path& data_dir,
                                                            std::string_view dir_name) {
    // The directory name "pack" becomes the file name "pack.json".
    auto name = std::string(dir_name) + std::string(RECORD_SUFFIX);
    auto path = utils::paths::join_name(data_dir / RUNNING_GAMES_DIR, name);
    if (!path) {
        return std::unexpected(RunningGameError{RunningGameError::Kind::Name, path.error()});
    }
    return std::move(*path);
}

}  // namespace

// The file name depends on the directory name alone, so writing a second record for the same
// instance replaces the first.
Task<std::expected<fs::path, RunningGameError>> write_running_game(fs::path data_dir,
                                                                   RunningGame game) {
    auto path = running_game_path(data_dir, game.dir_name);
    if (!path) {
        co_return std::unexpected(std::move(path.error()));
    }
    auto text = utils::json::to_string_pretty(game);
    if (!text) {
        co_return std::unexpected(
            RunningGameError{RunningGameError::Kind::Serialize, std::move(text.error())});
    }
    auto written = co_await utils::files::write_file_atomic(*path, *text);
    if (!written) {
        co_return std::unexpected(
            RunningGameError{RunningGameError::Kind::Write, std::move(written.error())});
    }
    co_return std::move(*path);
}

Task<std::expected<void, RunningGameError>> remove_running_game(fs::path path) {
    // Only the file: a folder standing at its name is no record of ours.
    auto work = [&path]() -> std::error_code {
        // The lambda holds the path by reference, which is sound because the coroutine keeps it
        // alive until the awaited work is done. The type check does not follow links, so a link to
        // a folder is itself removed. Without the check, fs::remove would delete an empty folder.
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
            return std::make_error_code(std::errc::is_a_directory);
        }
        fs::remove(path, ec);
        return ec;
    };
    auto ec = co_await utils::runtime::spawn_blocking(std::move(work));
    // A file that is already gone counts as removed, so removing the same record twice succeeds.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        co_return std::unexpected(io_error(RunningGameError::Kind::Remove, ec, std::move(path)));
    }
    co_return std::expected<void, RunningGameError>{};
}

// A folder that cannot be listed fails the whole call, while one unreadable record fails only its
// own entry.
Task<std::expected<std::vector<FoundRunningGame>, RunningGameError>> read_running_games(
    fs::path data_dir) {
    std::vector<FoundRunningGame> found;
    auto dir = data_dir / RUNNING_GAMES_DIR;
    auto entries = co_await utils::files::list_dir_shallow(dir);
    if (!entries) {
        co_return std::unexpected(
            RunningGameError{RunningGameError::Kind::Read, std::move(entries.error())});
    }
    std::vector<fs::path> files;
    for (auto& entry : *entries) {
        if (entry.type == utils::files::FileType::Regular &&
            entry.path.filename().string().ends_with(RECORD_SUFFIX)) {
            files.push_back(std::move(entry.path));
        }
    }
    // Directory listings come in no fixed order, so sorting by path makes the result repeatable.
    std::sort(files.begin(), files.end());
    for (auto& file : files) {
        auto record = co_await utils::files::read_file_parsed<RunningGame>(file);
        if (record) {
            found.push_back({std::move(file), std::move(*record)});
        } else {
            // The path stays with the error, so the caller still knows which file is broken.
            found.push_back(
                {std::move(file), std::unexpected(RunningGameError{RunningGameError::Kind::Read,
                                                                   std::move(record.error())})});
        }
    }
    co_return found;
}

}  // namespace backend::launch
