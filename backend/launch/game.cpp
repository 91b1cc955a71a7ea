/*
 * Takes an instance from its stored record to a running Java process. launch_instance goes through
 * lookup, metadata, game directory, command line and log file in that order, and the first step
 * that fails ends it with that step's error, so nothing is spawned after a failure. The log file
 * is emptied only once the command line is built, which means an earlier failure leaves the
 * previous game log in place. Log lines are made from a masked copy of the arguments, while the
 * process gets the real ones.
 */
#include "backend/launch/game.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "backend/state.hpp"
#include "utils/files/paths.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/json.hpp"

using utils::runtime::Task;

namespace backend::launch {

namespace {

const utils::logging::Logger log("launcher_backend::launch");

LaunchError io_error(std::error_code code, fs::path path) {
    return LaunchError{LaunchError::Kind::Io, utils::files::IoError{code, std::move(path)}};
}

// The log file, created anew and empty: a blocking call in the job's task.
std::expected<void, LaunchError> create_log_file(const fs::path& logs_dir, const fs::path& file) {
    // The error code overload reports failure without throwing, and a folder that already exists
    // is no error.
    std::error_code ec;
    fs::create_directories(logs_dir, ec);
    if (ec) {
        return std::unexpected(io_error(ec, logs_dir));
    }
    // O_TRUNC empties a log left by the last launch, and O_CLOEXEC keeps the descriptor out of
    // child processes started meanwhile.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(io_error(std::error_code(errno, std::generic_category()), file));
    }
    ::close(fd);
    return {};
}

}  // namespace

// Each item is quoted as JSON, so spaces and quotes inside an argument stay readable; an empty
// list gives [].
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += utils::json::quoted(items[i]);
    }
    out += "]";
    return out;
}

Task<std::expected<utils::process::Child, LaunchError>> launch_instance(GameLaunch input) {
    // Points into input.records, which this coroutine owns by value, so it stays valid across the
    // co_await below.
    const instance::storage::LocalInstance* record = nullptr;
    for (const auto& candidate : input.records) {
        if (candidate.handle == input.handle) {
            record = &candidate;
            break;
        }
    }
    if (record == nullptr) {
        co_return std::unexpected(LaunchError{LaunchError::Kind::InstanceNotFound, input.handle});
    }
    auto dir = state::instance_dir_fs(input.data_dir, record->dir_name);
    auto metadata = co_await read_metadata(dir);
    if (!metadata) {
        co_return std::unexpected(std::move(metadata.error()));
    }

    auto minecraft_dir = dir.minecraft_dir();
    {
        std::error_code ec;
        fs::create_directories(minecraft_dir, ec);
        if (ec) {
            co_return std::unexpected(io_error(ec, minecraft_dir));
        }
    }
    auto game_dir = game_directory_for_launch(minecraft_dir);
    if (!game_dir) {
        co_return std::unexpected(std::move(game_dir.error()));
    }

    LaunchInput launch_input{
        .xmx_mb = input.xmx_mb,
        .metadata = *metadata,
        .provider = input.provider,
        .account = input.account,
        .data_dir = input.data_dir,
        .game_dir = *game_dir,
        .jvm_opts = input.jvm_opts,
        .online = input.online,
        .jvm_gc_opts = input.jvm_gc_opts,
        .java_major = java_major_version(input.java.version),
    };
    auto arguments = build_launch_arguments(launch_input);
    if (!arguments) {
        co_return std::unexpected(std::move(arguments.error()));
    }

    auto logs_dir = input.data_dir / "logs";
    auto log_file = logs_dir / GAME_LOG_FILE_NAME;
    if (auto created = create_log_file(logs_dir, log_file); !created) {
        co_return std::unexpected(std::move(created.error()));
    }

    // What logs may show: the access token never.
    auto masked = masked_arguments(*arguments);
    // The masked list is laid out as JVM arguments, main class, game arguments. With 3 JVM
    // arguments, entries 0 to 2 are the first part, 3 is the main class and the game's start at 4,
    // hence the + 1.
    const auto jvm_count = arguments->jvm_args.size();
    std::vector<std::string> jvm_shown(masked.begin(), masked.begin() + jvm_count);
    std::vector<std::string> game_shown(masked.begin() + jvm_count + 1, masked.end());
    log.info("Launching {} with Java at {}", metadata->id, path_string(input.java.path));
    log.debug("Java arguments: {}", debug_list(jvm_shown));
    log.debug("Main class: {}", arguments->main_class);
    log.debug("Game arguments: {}", debug_list(game_shown));

    utils::process::Command command;
    command.program = input.java.path;
    // The real arguments are moved out from here on, so the log lines above have to come first.
    // Java takes whatever follows the main class as the game's own arguments.
    command.args = std::move(arguments->jvm_args);
    command.args.push_back(std::move(arguments->main_class));
    for (auto& arg : arguments->game_args) {
        command.args.push_back(std::move(arg));
    }
    // Relative paths used by the game resolve against this directory.
    command.cwd = *game_dir;
    command.inherit_stdin = true;
    command.out = utils::process::Stdio::File;
    command.err = utils::process::Stdio::File;
    command.output_file = log_file;
    auto child = utils::process::spawn(command);
    if (!child) {
        co_return std::unexpected(LaunchError{LaunchError::Kind::Io, std::move(child.error())});
    }
    co_return std::move(*child);
}

}  // namespace backend::launch
