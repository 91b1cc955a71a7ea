#include "launcher/data_dir_lock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/temp_dir.hpp"

extern char** environ;

namespace launcher::data_dir_lock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;

// Another open of the lock file counts as another launcher: flock locks of
// two open files conflict within one process too.
TEST(DataDirLock, OneHolderAtATimeAndTheNextTakesItOnceItIsLet) {
    vantor::test::TemporaryDir dir;
    const auto data = dir.path() / "new" / "data";

    auto first = try_take(data);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(*first) << "a free directory is taken at once";
    EXPECT_TRUE(fs::is_regular_file(data / "launcher.lock"));

    auto second = try_take(data);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(*second);
    auto started = std::chrono::steady_clock::now();
    auto waited = take(data, 300ms, 50ms);
    ASSERT_TRUE(waited);
    EXPECT_FALSE(*waited);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << "gave up before the wait";

    // A holder that ends while the next one waits: the restart of a launcher.
    std::thread ending([&] {
        std::this_thread::sleep_for(300ms);
        first->reset();
    });
    auto next = take(data, 20s, 20ms);
    ending.join();
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(*next);
    EXPECT_TRUE(fs::exists(data / "launcher.lock")) << "the file stays with its lock";
}

// A child that execs (a game, an installer, the launcher a restart starts)
// must not hold the lock on after the launcher is gone, even one started
// without closing the launcher's descriptors.
TEST(DataDirLock, AChildStartedWhileItIsHeldDoesNotKeepIt) {
    vantor::test::TemporaryDir dir;
    auto held = try_take(dir.path());
    ASSERT_TRUE(held && *held);

    pid_t child = -1;
    std::string sleep = "/bin/sleep";
    std::string seconds = "60";
    char* argv[] = {sleep.data(), seconds.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&child, sleep.c_str(), nullptr, nullptr, argv, environ), 0);
    held->reset();

    auto again = try_take(dir.path());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(*again) << "the child kept the lock of a launcher that let it go";
}

TEST(DataDirLock, ADirectoryThatCannotBeMadeIsAnError) {
    vantor::test::TemporaryDir dir;
    std::ofstream(dir.path() / "file") << "not a directory";
    auto taken = try_take(dir.path() / "file" / "data");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, LockError::Kind::CreateDir);
    EXPECT_THAT(taken.error().message(), StartsWith("failed to create the data directory: "));
    EXPECT_NE(taken.error().message().find((dir.path() / "file" / "data").string()),
              std::string::npos);

    fs::create_directories(dir.path() / "data" / "launcher.lock" / "in the way");
    taken = try_take(dir.path() / "data");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, LockError::Kind::Open);
    EXPECT_THAT(taken.error().message(),
                StartsWith("failed to open the data directory's lock file: "));
}

}  // namespace
}  // namespace launcher::data_dir_lock
