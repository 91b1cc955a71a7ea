#pragma once

// The launcher executable, started as a child process.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/child_process.hpp"

namespace launcher::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded machine running the suite in parallel is slow to start Qt.
inline constexpr auto TIMEOUT = 60s;

// This process's environment for a launcher on `data_dir`: offscreen,
// logging at info, and nothing else of the launcher's own variables.
inline std::vector<std::string> launcher_environment(const std::string& data_dir) {
    auto env = vantor::test::environment_without([](std::string_view entry) {
        return entry.starts_with("VANTOR_LAUNCHER_") || entry.starts_with("QT_QPA_PLATFORM=");
    });
    env.push_back("VANTOR_LAUNCHER_DATA_DIR=" + data_dir);
    env.push_back("VANTOR_LAUNCHER_LOG=info");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

// One run of the launcher with its own data directory variable; standard
// output and standard error go to files.
class Launcher : public vantor::test::ChildProcess {
  public:
    Launcher(const std::string& data_dir, const fs::path& output_dir)
        : ChildProcess({VANTOR_LAUNCHER_BINARY}, launcher_environment(data_dir), output_dir) {}

    // The exit status, or none when it did not exit normally within the time-out.
    std::optional<int> wait_exit() { return ChildProcess::wait_exit(TIMEOUT); }
};

}  // namespace launcher::test
