#pragma once

// Starting the game of an installed instance: its metadata read, the
// command line built, the log file `logs/latest_minecraft_launch.log` made
// anew, and the Java process started in the game directory with both output
// streams in that file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backend/launch/launch.hpp"
#include "instance/java/discovery.hpp"
#include "instance/storage.hpp"
#include "utils/async/runtime.hpp"
#include "utils/system/process.hpp"

namespace backend::launch {

// The game's log file below the data directory's "logs" folder.
inline constexpr std::string_view GAME_LOG_FILE_NAME = "latest_minecraft_launch.log";

struct GameLaunch {
    std::optional<std::uint64_t> xmx_mb;
    instance::handle::InstanceHandle handle;
    auth::user_info::AccountData account;
    utils::java::JavaInstallation java;
    fs::path data_dir;
    std::vector<instance::storage::LocalInstance> records;
    std::optional<std::string> jvm_opts;
    auth::providers::AuthProviderConfig provider;
    // Whether the sign-in reached the provider.
    bool online = false;
    bool use_native_glfw = false;
    instance::user_settings::JvmGcOpts jvm_gc_opts = instance::user_settings::JvmGcOpts::Default;
};

// Starts the game. The child is not killed when its handle is dropped.
utils::runtime::Task<std::expected<utils::process::Child, LaunchError>> launch_instance(
    GameLaunch input);

// A list as log lines show it: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace backend::launch
