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
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"

extern char** environ;

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded machine running the suite in parallel is slow to start Qt.
constexpr auto TIMEOUT = 60s;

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

TEST(LauncherProcess, StopSignalsEndItNormallyAndEveryRunAppendsToTheLog) {
    vantor::test::TemporaryDir dir;
    const auto data_dir = dir.path() / "data";
    const auto log_file = data_dir / "logs" / "launcher.log";
    const std::regex line_format(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z (ERROR|WARN|INFO|DEBUG|TRACE) \S+ - .*)");

    // The backend serves a manifest from loopback; the built-in backend is
    // never looked up.
    vantor::test::HttpServer server;
    server.route(
        "GET", "/m.json",
        vantor::test::ScriptedResponse::json(
            200, R"({"instances":[{"id":"pack","display_name":"Pack","url":")" +
                     server.url("/meta.json") +
                     R"(","sha1":"x","auth_backend":null,"required_java_version":"17"}]})"));
    fs::create_directories(data_dir);
    std::ofstream(data_dir / "settings.json")
        << R"({"backend_urls":[")" << server.url("/m.json") << R"("],"language":"en"})";

    std::string log_before;
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        Launcher launcher(data_dir.string(), dir.path());
        ASSERT_TRUE(launcher.started());
        // The start line comes once the stop signals are handled; the backend
        // has loaded and fetched its manifest once the fetch is logged.
        ASSERT_TRUE(vantor::test::wait_until(
            [&] {
                return vantor::test::read_text_file(log_file).find(
                           "Fetched backend manifest from " + server.url("/m.json") +
                               ": 1 published instances",
                           log_before.size()) != std::string::npos;
            },
            TIMEOUT))
            << launcher.standard_error() << vantor::test::read_text_file(log_file);
        launcher.signal(signal);
        EXPECT_EQ(launcher.wait_exit(), 0) << launcher.standard_error();

        auto log = vantor::test::read_text_file(log_file);
        ASSERT_TRUE(log.starts_with(log_before)) << "earlier runs' lines are kept";
        auto run = log.substr(log_before.size());
        EXPECT_TRUE(run.ends_with("\n"));
        auto lines = vantor::test::split_lines(run);
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines) {
            EXPECT_TRUE(std::regex_match(line, line_format)) << line;
        }
        EXPECT_NE(run.find(" INFO launcher_frontend - Received "), std::string::npos) << run;
        EXPECT_NE(run.find(" INFO launcher - User interface closed"), std::string::npos) << run;
        EXPECT_NE(run.find(" INFO launcher - Starting Vantor Launcher"), std::string::npos) << run;
        EXPECT_NE(run.find(" INFO launcher_backend - Backend state loaded from "),
                  std::string::npos)
            << run;
        EXPECT_EQ(run.find(" ERROR "), std::string::npos) << run;
        // Standard output gets the same lines in the same order.
        EXPECT_EQ(launcher.standard_output(), run);
        log_before = log;
    }
}

TEST(LauncherProcess, ADataDirectoryThatCannotBeCreatedEndsWithAnError) {
    vantor::test::TemporaryDir dir;
    const auto file = dir.path() / "file";
    std::ofstream(file) << "not a directory";

    Launcher launcher((file / "data").string(), dir.path());
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.wait_exit(), 1);
    auto error = launcher.standard_error();
    EXPECT_TRUE(error.starts_with("Error: failed to set up logging: ")) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
    EXPECT_EQ(vantor::test::split_lines(error).size(), 1u) << error;
    EXPECT_EQ(launcher.standard_output(), "");
}

}  // namespace
}  // namespace launcher
