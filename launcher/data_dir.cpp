/*
 * Turns the process environment into the path of the data directory in two stages.
 * read_environment takes a snapshot of the process; the other public functions work on that
 * snapshot and a platform alone, so they can be run for either platform with made-up values.
 * resolve tries the explicit variable, then application_data_base, which leans on home_dir, and
 * last the current directory.
 */
#include "launcher/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "build_config/build_config.hpp"

namespace launcher::data_dir {

namespace fs = std::filesystem;

namespace {

// Keeps unset (none) apart from set but empty (an empty string). The name is copied because getenv
// needs a terminated string, which a string_view does not promise.
std::optional<std::string> variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool set_and_not_empty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

std::optional<std::string> user_database_home() {
    // sysconf gives -1 when there is no fixed limit; the buffer then starts at 1024 bytes.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Too small a buffer is doubled and the lookup repeated. From 1024 bytes that is at most
        // ten doublings, to 1 MiB, after which ERANGE counts as a failure like any other.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
            return std::nullopt;
        }
        // pw_dir points into the local buffer, so the text is copied out before returning.
        return std::string(found->pw_dir);
    }
}

}  // namespace

Environment read_environment() {
    Environment env;
    env.data_dir = variable(VARIABLE);
    env.home = variable("HOME");
    if (!set_and_not_empty(env.home)) {
        env.user_database_home = user_database_home();
    }
    env.xdg_data_home = variable("XDG_DATA_HOME");
    std::error_code ec;
    auto current = fs::current_path(ec);
    if (!ec) {
        env.current_dir = std::move(current);
    }
    return env;
}

std::optional<fs::path> home_dir(const Environment& env) {
    // The order of this list is the order of preference.
    for (const auto* home : {&env.home, &env.user_database_home}) {
        if (set_and_not_empty(*home)) {
            return fs::path(**home);
        }
    }
    return std::nullopt;
}

std::optional<fs::path> application_data_base(const Environment& env, Platform platform) {
    if (platform == Platform::Linux && set_and_not_empty(env.xdg_data_home)) {
        fs::path xdg(*env.xdg_data_home);
        // The XDG rules ignore a relative value.
        if (xdg.is_absolute()) {
            return xdg;
        }
    }
    auto home = home_dir(env);
    if (!home) {
        return std::nullopt;
    }
    switch (platform) {
        case Platform::Linux:
            return *home / ".local" / "share";
        case Platform::MacOs:
            return *home / "Library" / "Application Support";
    }
    return std::nullopt;
}

fs::path resolve(const Environment& env, Platform platform) {
    if (set_and_not_empty(env.data_dir)) {
        // Returned whole: the folder name is appended only to a base found below.
        return fs::path(*env.data_dir);
    }
    auto base = application_data_base(env, platform);
    if (!base) {
        base = env.current_dir.value_or(fs::path("."));
    }
    return *base / build_config::DATA_FOLDER_NAME;
}

}  // namespace launcher::data_dir
