#pragma once

// The launcher executable, started as a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/text_file.hpp"
#include "testing/wait.hpp"

extern char** environ;

namespace launcher::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded machine running the suite in parallel is slow to start Qt.
inline constexpr auto TIMEOUT = 60s;

// One run of the launcher with its own data directory variable; standard
// output and standard error go to files.
class Launcher {
  public:
    Launcher(const std::string& data_dir, const fs::path& output_dir) {
        out_ = output_dir / "stdout";
        err_ = output_dir / "stderr";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry(*e);
            if (!entry.starts_with("VANTOR_LAUNCHER_") && !entry.starts_with("QT_QPA_PLATFORM=")) {
                env.emplace_back(entry);
            }
        }
        env.push_back("VANTOR_LAUNCHER_DATA_DIR=" + data_dir);
        env.push_back("VANTOR_LAUNCHER_LOG=info");
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::string binary = VANTOR_LAUNCHER_BINARY;
        char* argv[] = {binary.data(), nullptr};
        int error = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(error);
            pid_ = -1;
        }
    }

    ~Launcher() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status, or none when it did not exit normally within the time-out.
    std::optional<int> wait_exit() {
        int status = 0;
        bool exited = vantor::test::wait_until(
            [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, TIMEOUT);
        if (!exited) {
            return std::nullopt;
        }
        pid_ = -1;
        if (!WIFEXITED(status)) {
            ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
            return std::nullopt;
        }
        return WEXITSTATUS(status);
    }

    std::string standard_output() const { return vantor::test::read_text_file(out_); }
    std::string standard_error() const { return vantor::test::read_text_file(err_); }

  private:
    pid_t pid_ = -1;
    fs::path out_;
    fs::path err_;
};

}  // namespace launcher::test
