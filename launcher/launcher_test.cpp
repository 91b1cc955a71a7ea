// The launcher executable, started as a child process.

#include "launcher/launcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/data_dir_lock.hpp"
#include "launcher/process_test_support.hpp"
#include "testing/child_process.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Launcher;
using test::TIMEOUT;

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
    EXPECT_TRUE(error.starts_with("Error: failed to create the data directory: ")) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
    EXPECT_EQ(vantor::test::split_lines(error).size(), 1u) << error;
    EXPECT_EQ(launcher.standard_output(), "");
}

// A link at the lock file's name ends the start before anything is written:
// the link is not followed, so nothing is made or changed where it points.
TEST(LauncherProcess, ALinkAtTheLockFileEndsTheStartWithAnError) {
    vantor::test::TemporaryDir dir;
    const auto data_dir = dir.path() / "data";
    const auto elsewhere = dir.path() / "elsewhere";
    const auto lock_file = data_dir_lock::lock_path(data_dir);
    fs::create_directories(data_dir);
    fs::create_directories(elsewhere);
    vantor::test::write_text_file(elsewhere / "existing", "kept");
    for (const auto& target : {elsewhere / "launcher.lock", elsewhere / "existing"}) {
        SCOPED_TRACE(target.string());
        const bool existed = fs::exists(target);
        fs::remove(lock_file);
        fs::create_symlink(target, lock_file);

        Launcher launcher(data_dir.string(), dir.path());
        ASSERT_TRUE(launcher.started());
        EXPECT_EQ(launcher.wait_exit(), 1);
        EXPECT_EQ(launcher.standard_error(),
                  "Error: failed to open the data directory's lock file: " +
                      std::make_error_code(std::errc::too_many_symbolic_link_levels).message() +
                      " (" + lock_file.string() + ")\n");
        EXPECT_EQ(launcher.standard_output(), "");
        EXPECT_EQ(fs::exists(target), existed) << "made where the link points";
        if (existed) {
            EXPECT_EQ(vantor::test::read_text_file(target), "kept");
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data_dir)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"launcher.lock"}) << "it wrote in the directory";
    }
}

// What a file holds and when it was last changed.
struct FileState {
    std::string bytes;
    std::int64_t changed_ns;
    friend bool operator==(const FileState&, const FileState&) = default;
};

FileState file_state(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {vantor::test::read_text_file(path),
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A second start on the data directory of a running launcher, as a double
// click on the launcher's icon makes one: it tells the user and ends without
// touching what the first one stages, records and saves.
TEST(LauncherProcess, ASecondLauncherOnAHeldDataDirectoryTellsSoAndTouchesNothing) {
    vantor::test::TemporaryDir dir;
    const auto data_dir = dir.path() / "data";
    const auto log_file = data_dir / "logs" / "launcher.log";
    fs::create_directories(data_dir);
    std::ofstream(data_dir / "settings.json") << R"({"backend_urls":[],"language":"ru"})";
    fs::create_directories(dir.path() / "first");
    fs::create_directories(dir.path() / "second");
    // A record the first one's look for games left running drops: once it
    // is gone, that look is over and cannot take the record written below.
    const auto stale_record = data_dir / "running_games" / "stale.json";
    vantor::test::write_text_file(stale_record, "{}");

    Launcher first(data_dir.string(), dir.path() / "first");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(vantor::test::wait_until(
        [&] {
            return vantor::test::read_text_file(log_file).find("Backend state loaded from ") !=
                       std::string::npos &&
                   !fs::exists(stale_record);
        },
        TIMEOUT))
        << first.standard_error();
    // What the first one is busy with: a staged download, a game's record
    // and its settings.
    vantor::test::write_text_file(data_dir / ".tmp" / "pack.jar.tmp.1.2", "half a download");
    vantor::test::write_text_file(data_dir / "running_games" / "pack.json", "{}");
    const std::vector<fs::path> watched = {data_dir / ".tmp" / "pack.jar.tmp.1.2",
                                           data_dir / "running_games" / "pack.json",
                                           data_dir / "settings.json"};
    std::vector<FileState> before;
    for (const auto& path : watched) {
        before.push_back(file_state(path));
    }
    auto entries = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(data_dir)) {
            found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto entries_before = entries();

    Launcher second(data_dir.string(), dir.path() / "second");
    ASSERT_TRUE(second.started());
    const std::string told = "Error: Vantor Launcher is already running with the data directory " +
                             data_dir.string() + "\n";
    // One line of its own; what follows it is the toolkit's.
    ASSERT_TRUE(vantor::test::wait_until([&] { return second.standard_error().starts_with(told); },
                                         TIMEOUT))
        << second.standard_error();
    // Its message window is up until the user closes it; a stop signal
    // closes it too.
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_TRUE(second.standard_error().starts_with(told)) << second.standard_error();
    EXPECT_EQ(second.standard_output(), "");

    EXPECT_EQ(entries(), entries_before);
    for (std::size_t i = 0; i < watched.size(); ++i) {
        EXPECT_EQ(file_state(watched[i]), before[i]) << watched[i];
    }
    auto log = vantor::test::read_text_file(log_file);
    EXPECT_EQ(log.find(" - Starting Vantor Launcher"), log.rfind(" - Starting Vantor Launcher"))
        << "the second one wrote to the log:\n"
        << log;
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0) << first.standard_error();
}

// Where the rerun of the test below writes the message window's two lines
// once the window is up.
constexpr const char* WINDOW_REPORT = "VANTOR_TEST_WINDOW_REPORT";

// The rerun: the launcher's own start on the held directory, its window
// watched from the moment the application opens.
[[noreturn]] void refused_start_with_its_window_watched() {
    qAddPreRoutine([] {
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, timer, [timer] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->objectName() == "launcher::AlreadyRunning" &&
                    box->isVisible()) {
                    const std::string report = std::getenv(WINDOW_REPORT);
                    vantor::test::write_text_file(
                        report + ".part",
                        (box->text() + "\n" + box->informativeText()).toStdString());
                    fs::rename(report + ".part", report);
                    timer->stop();
                }
            }
        });
        timer->start(10);
    });
    char name[] = "vantor-launcher";
    char* argv[] = {name, nullptr};
    int argc = 1;
    const int status = run(argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}

// The message window of a start that finds the data directory held: up
// after the line on standard error, both its lines in the language of the
// held directory's settings, and waiting until a stop signal closes it; the
// start then ends with status 1.
TEST(LauncherProcess, ARefusedStartWaitsWithItsWindowInTheSettingsLanguageUntilAStopSignal) {
    if (vantor::test::in_rerun()) {
        refused_start_with_its_window_watched();
    }
    vantor::test::TemporaryDir dir;
    const auto data_dir = dir.path() / "data";
    auto held = data_dir_lock::try_take(data_dir);
    ASSERT_TRUE(held && *held);
    vantor::test::write_text_file(data_dir / "settings.json",
                                  R"({"backend_urls":[],"language":"ru"})");
    const auto report = dir.path() / "window";
    // The system's language is English, so Russian comes from the settings.
    auto env = test::launcher_environment(data_dir.string());
    std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=") ||
               entry.starts_with("LC_ALL=") || entry.starts_with("LC_MESSAGES=");
    });
    env.push_back("LANG=en_US.UTF-8");
    env.push_back(std::string(WINDOW_REPORT) + "=" + report.string());

    auto refused = vantor::test::rerun_current_test(env, dir.path());
    ASSERT_TRUE(refused.started());
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::exists(report) || !refused.running(); },
                                         TIMEOUT));
    ASSERT_TRUE(fs::exists(report)) << "no message window:\n" << refused.standard_error();
    EXPECT_TRUE(refused.standard_error().starts_with(
        "Error: Vantor Launcher is already running with the data directory " + data_dir.string() +
        "\n"))
        << refused.standard_error();
    EXPECT_EQ(vantor::test::read_text_file(report),
              "Vantor Launcher уже запущен с этой папкой данных:\n" + data_dir.string() +
                  "\nПерейдите в его окно или закройте его, прежде чем запускать лаунчер снова.");
    EXPECT_TRUE(refused.running()) << "the window did not wait";
    refused.signal(SIGTERM);
    EXPECT_EQ(refused.wait_exit(TIMEOUT), 1) << refused.standard_error();
}

// A restart (after an update, or after all launcher data was deleted)
// starts the new launcher just before the old one ends: the new one waits
// for the lock, touching nothing, and starts once the old one lets it go.
TEST(LauncherProcess, ALauncherStartedBeforeTheOldOneEndsStartsOnceItHasEnded) {
    vantor::test::TemporaryDir dir;
    const auto data_dir = dir.path() / "data";
    auto old = data_dir_lock::try_take(data_dir);
    ASSERT_TRUE(old && *old);

    Launcher launcher(data_dir.string(), dir.path());
    ASSERT_TRUE(launcher.started());
    std::this_thread::sleep_for(1s);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"launcher.lock"}) << "it started before its turn";

    old->reset();
    EXPECT_TRUE(vantor::test::wait_until(
        [&] {
            return vantor::test::read_text_file(data_dir / "logs" / "launcher.log")
                       .find("Backend state loaded from ") != std::string::npos;
        },
        TIMEOUT))
        << launcher.standard_error();
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait_exit(), 0) << launcher.standard_error();
}

}  // namespace
}  // namespace launcher
