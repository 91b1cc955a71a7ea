#include "launcher/data_dir_lock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"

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

// A link at the lock file's name is refused, wherever it points: nothing is
// made there, and a file there is neither locked nor changed.
TEST(DataDirLock, ALinkAtTheLockFileIsNotFollowed) {
    vantor::test::TemporaryDir dir;
    const auto data = dir.path() / "data";
    const auto elsewhere = dir.path() / "elsewhere";
    fs::create_directories(data);
    fs::create_directories(elsewhere);
    vantor::test::write_text_file(elsewhere / "existing", "kept");
    struct Case {
        const char* what;
        fs::path target;
    };
    const Case cases[] = {
        {"dangling", elsewhere / "launcher.lock"},
        {"to a file", elsewhere / "existing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool existed = fs::exists(c.target);
        fs::remove(lock_path(data));
        fs::create_symlink(c.target, lock_path(data));
        auto taken = try_take(data);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().kind, LockError::Kind::Open);
        EXPECT_EQ(taken.error().message(),
                  "failed to open the data directory's lock file: " +
                      std::make_error_code(std::errc::too_many_symbolic_link_levels).message() +
                      " (" + lock_path(data).string() + ")");
        EXPECT_TRUE(fs::is_symlink(lock_path(data)));
        ASSERT_EQ(fs::exists(c.target), existed) << "made where the link points";
        if (existed) {
            EXPECT_EQ(vantor::test::read_text_file(c.target), "kept");
            const int fd = ::open(c.target.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "locked through the link";
            ::close(fd);
        }
    }
}

}  // namespace
}  // namespace launcher::data_dir_lock
