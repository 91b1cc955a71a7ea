/*
 * Checks that a folder's lock depends on which folder is meant, not on how its path is written.
 * Paths go through key_of to a limiter of one place, first with immediate try_acquire calls and
 * then with a coroutine that waits in lock. The limiters sit in a static map for the whole
 * process, so the locking tests use separate folder names, and a permit must be gone before its
 * folder counts as free.
 */
#include "utils/async/folder_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "testing/wait.hpp"

namespace utils::folder_lock {
namespace {

namespace fs = std::filesystem;

// Nothing here touches the disk: the lock is a name, the folders need not exist.
const fs::path RELATIVE = "folder-lock-test/x";

TEST(FolderLock, EverySpellingOfOneFolderIsOneKey) {
    const fs::path absolute = fs::current_path() / RELATIVE;
    EXPECT_EQ(key_of(RELATIVE), absolute);
    EXPECT_EQ(key_of("./folder-lock-test/x"), absolute);
    EXPECT_EQ(key_of("folder-lock-test/./x"), absolute);
    EXPECT_EQ(key_of("folder-lock-test/y/../x"), absolute);
    EXPECT_EQ(key_of("folder-lock-test/x/"), absolute);
    // The closing "/." normalizes to a trailing separator, which key_of then strips like the one
    // in "x/".
    EXPECT_EQ(key_of(fs::current_path() / "folder-lock-test/y/../x/."), absolute);
    // The root has no filename either, but it also has no relative path, so key_of does not trim
    // it.
    EXPECT_EQ(key_of("/"), fs::path("/"));
}

TEST(FolderLock, TwoSpellingsOfOneFolderShareTheLock) {
    auto held = limiter_of(RELATIVE).try_acquire();
    ASSERT_TRUE(held);
    for (const fs::path& spelling :
         {fs::current_path() / RELATIVE, fs::path("./folder-lock-test/x"),
          fs::path("folder-lock-test/y/../x"), fs::current_path() / "folder-lock-test/./x/"}) {
        EXPECT_FALSE(limiter_of(spelling).try_acquire()) << spelling;
    }
    held.reset();
    // This permit is a temporary that dies with the statement, so the count read next is back to
    // 0.
    EXPECT_TRUE(limiter_of(fs::current_path() / "folder-lock-test/y/../x").try_acquire());
    EXPECT_EQ(limiter_of(RELATIVE).in_use(), 0u);
}

TEST(FolderLock, DifferentFoldersDoNotBlockEachOther) {
    auto held = limiter_of("folder-lock-test/a").try_acquire();
    ASSERT_TRUE(held);
    // A sibling, a child, a name that shares a prefix and the parent are
    // other folders.
    for (const fs::path& other : {fs::path("folder-lock-test/b"), fs::path("folder-lock-test/a/c"),
                                  fs::path("folder-lock-test/ab"), fs::path("folder-lock-test")}) {
        EXPECT_TRUE(limiter_of(other).try_acquire()) << other;
    }
}

// Takes the folder's lock, then reports it.
runtime::Task<void> take(fs::path folder, std::shared_ptr<std::atomic<bool>> got) {
    auto permit = co_await lock(std::move(folder));
    *got = true;
}

TEST(FolderLock, AWaiterOnAnotherSpellingGetsTheFolderOnceItIsFree) {
    runtime::Runtime rt(2);
    auto first = limiter_of(fs::current_path() / "folder-lock-test/w").try_acquire();
    ASSERT_TRUE(first);
    auto got = std::make_shared<std::atomic<bool>>(false);
    // "v/.." cancels out and the trailing separator is dropped, which leaves the key that first
    // already holds.
    auto job = runtime::spawn(rt.executor(), take("./folder-lock-test/v/../w/", got));
    // Held off while the folder is taken, however long the job is given.
    EXPECT_FALSE(
        vantor::test::wait_until([&] { return got->load(); }, std::chrono::milliseconds(200)));
    first.reset();
    // Finishing alone does not show that the lock was granted, so the flag is checked as well.
    EXPECT_TRUE(vantor::test::wait_until([&] { return job.is_finished(); }));
    EXPECT_TRUE(got->load());
}

TEST(FolderLock, AWaiterOnAnotherFolderIsNotHeldUp) {
    runtime::Runtime rt(2);
    auto first = limiter_of("folder-lock-test/m").try_acquire();
    ASSERT_TRUE(first);
    auto got = std::make_shared<std::atomic<bool>>(false);
    auto job = runtime::spawn(rt.executor(), take("folder-lock-test/mn", got));
    EXPECT_TRUE(vantor::test::wait_until([&] { return job.is_finished(); }));
    EXPECT_TRUE(got->load());
}

}  // namespace
}  // namespace utils::folder_lock
