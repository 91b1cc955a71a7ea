#pragma once

// Where the launcher keeps all its state. Resolved once at start-up and then
// handed on unchanged (a relative path stays relative).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::data_dir {

// Names the data directory outright when set and not empty.
inline constexpr std::string_view VARIABLE = "VANTOR_LAUNCHER_DATA_DIR";

// Whose convention places per-user application data.
enum class Platform {
    Linux,  // $XDG_DATA_HOME, else ~/.local/share
    MacOs,  // ~/Library/Application Support
};

#if defined(__APPLE__)
inline constexpr Platform NATIVE = Platform::MacOs;
#else
inline constexpr Platform NATIVE = Platform::Linux;
#endif

// What resolution reads from the process. None: unset or unavailable.
struct Environment {
    std::optional<std::string> data_dir;            // VANTOR_LAUNCHER_DATA_DIR
    std::optional<std::string> home;                // HOME
    std::optional<std::string> user_database_home;  // the user's entry in the user database
    std::optional<std::string> xdg_data_home;       // XDG_DATA_HOME
    std::optional<std::filesystem::path> current_dir;

    friend bool operator==(const Environment&, const Environment&) = default;
};

// Reads the variables and the current directory; the user database only
// when HOME is unset or empty.
Environment read_environment();

// The home directory: HOME when set and not empty, else the user database's
// when not empty.
std::optional<std::filesystem::path> home_dir(const Environment& env);

// The folder that holds applications' data folders; none when the platform's
// rule finds nothing (no home directory and, on Linux, no absolute
// XDG_DATA_HOME).
std::optional<std::filesystem::path> application_data_base(const Environment& env,
                                                           Platform platform);

// VANTOR_LAUNCHER_DATA_DIR as it stands when set and not empty; otherwise
// "vantor-launcher" in the platform's base, in the current directory when
// there is none, or in "." when that is unknown too. Creates nothing.
std::filesystem::path resolve(const Environment& env, Platform platform = NATIVE);

}  // namespace launcher::data_dir
