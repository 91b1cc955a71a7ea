/*
 * Runs the file helpers against real directories and checks what is left on disk: walks, removals,
 * temporary names, atomic writes, copies, bounded jobs, plus the JSON shapes of configuration
 * edits. Most tests build a tree, drive a coroutine to its end with `run`, then compare contents,
 * names or log lines. The temporary-file tests share one convention, `<name>.tmp.<pid>.<number>`:
 * the writing side makes such names, and the sweeps parse them and remove the file if that process
 * has ended. `set_staging_dir` must come before writes expected to stage, and recorded temporaries
 * must be swept before the folder holding their records is deleted.
 */
#include "utils/files/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "testing/process_state.hpp"
#include "testing/unprivileged.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/test_support.hpp"
#include "utils/system/logging_test_support.hpp"

namespace utils::files {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using vantor::test::files::FilesTest;
using vantor::test::files::names_in;
using vantor::test::files::record_lines;
using vantor::test::files::RecordingTracker;

// ---------------------------------------------------------------------------
// Walks

class WalkTest : public FilesTest {};

// The order of names within one directory depends on the file system, so the test compares
// positions between levels instead of a full sequence: {a, z}, then {a/x, a/b}, then a/b/y.
TEST_F(WalkTest, BreadthFirstListsEveryLevelBeforeTheNext) {
    write(dir() / "a" / "x", "1");
    write(dir() / "a" / "b" / "y", "2");
    write(dir() / "z", "3");

    auto entries = run(collect_entries_bfs(dir()));
    ASSERT_TRUE(entries) << entries.error().message();
    std::vector<fs::path> paths;
    for (const auto& e : *entries) {
        paths.push_back(e.path);
    }
    // A path that was not listed gets position `paths.size()`, which is larger than any real one.
    auto pos = [&](const fs::path& p) {
        return std::find(paths.begin(), paths.end(), p) - paths.begin();
    };
    // Must stay an ASSERT before the order checks: a missing a/b/y would get position 4 in a list
    // of four, after everything else, and the last comparison would still pass.
    ASSERT_EQ(paths.size(), 5u);
    // Root entries (in listing order), then a's entries, then a/b's.
    EXPECT_LT(std::max(pos(dir() / "a"), pos(dir() / "z")),
              std::min(pos(dir() / "a/x"), pos(dir() / "a/b")));
    EXPECT_LT(std::max(pos(dir() / "a/x"), pos(dir() / "a/b")), pos(dir() / "a/b/y"));

    auto files = run(collect_files_recursive(dir()));
    ASSERT_TRUE(files);
    // An exact order can be asked for here because each level holds just one regular file: z, then
    // a/x, then a/b/y.
    EXPECT_THAT(*files, ElementsAre(dir() / "z", dir() / "a/x", dir() / "a/b/y"));
}

// The link to `outside` would lead to `secret` if the walk entered it, and `file-link` would add a
// second file if links were resolved. The entry listing shows both links with their own type, and
// the file listing drops them.
TEST_F(WalkTest, SymbolicLinksAreListedAsLinksButNeverEnteredOrReturned) {
    fs::path outside = dir() / "outside";
    write(outside / "secret", "s");
    fs::path root = dir() / "root";
    write(root / "real", "r");
    fs::create_symlink(outside, root / "dir-link");
    fs::create_symlink(outside / "secret", root / "file-link");

    auto entries = run(collect_entries_bfs(root));
    ASSERT_TRUE(entries);
    EXPECT_THAT(*entries, UnorderedElementsAre(DirEntry{root / "real", FileType::Regular},
                                               DirEntry{root / "dir-link", FileType::Symlink},
                                               DirEntry{root / "file-link", FileType::Symlink}));
    auto files = run(collect_files_recursive(root));
    ASSERT_TRUE(files);
    EXPECT_THAT(*files, ElementsAre(root / "real"));
}

// The walk passes a missing root on as a not-found error, so a caller can tell it from an empty
// folder. The other two listings turn the same condition into an empty result.
TEST_F(WalkTest, MissingRootIsAnErrorForTheWalkButEmptyForTheLenientListings) {
    fs::path missing = dir() / "missing";
    auto walk = run(collect_entries_bfs(missing));
    ASSERT_FALSE(walk);
    EXPECT_TRUE(walk.error().is_not_found());

    auto shallow = run(list_dir_shallow(missing));
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(shallow->empty());

    // A root that exists but is a regular file also counts as having no entries, rather than
    // failing the shallow listing.
    write(dir() / "file", "x");
    auto of_file = run(list_dir_shallow(dir() / "file"));
    ASSERT_TRUE(of_file);
    EXPECT_TRUE(of_file->empty());

    auto ignoring = run(get_files_ignore_paths(missing, {}));
    EXPECT_TRUE(ignoring.empty());
}

// Provokes deterministically what the next test provokes by chance: a name has been read from the
// directory, but its entry is gone before the listing is complete.
TEST_F(WalkTest, AnEntryThatVanishesDuringTheListingIsLeftOutAndTheRestListed) {
    for (const char* name : {"a", "b", "c", "d"}) {
        write(dir() / "list" / name, name);
    }
    fs::create_directory(dir() / "list" / "sub");
    const std::set<std::string> vanishing = {"b", "sub"};
    std::vector<DirEntry> out;
    // The callback receives the path of an entry while the listing is under way and deletes it on
    // the spot. For `b` and `sub` the listing therefore has a name with nothing behind it, and
    // must skip it without turning the whole call into an error.
    auto listed = detail::read_dir_sync(dir() / "list", out, [&](const fs::path& entry) {
        if (vanishing.contains(entry.filename().string())) {
            fs::remove(entry);
        }
    });
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_THAT(out, UnorderedElementsAre(DirEntry{dir() / "list" / "a", FileType::Regular},
                                          DirEntry{dir() / "list" / "c", FileType::Regular},
                                          DirEntry{dir() / "list" / "d", FileType::Regular}));
}

// Repeats both listings 300 times while a second thread keeps changing the same folder. Entries
// that come and go may or may not appear, but the 41 that stay (keep-0 to keep-39 and `sub`) must
// be in every result.
TEST_F(WalkTest, ListingsKeepEveryStayingEntryWhileOthersComeAndGo) {
    fs::path root = dir() / "busy";
    std::set<fs::path> staying;
    for (int i = 0; i < 40; ++i) {
        write(root / ("keep-" + std::to_string(i)), "k");
        staying.insert(root / ("keep-" + std::to_string(i)));
    }
    write(root / "sub" / "keep", "k");
    // Only `sub` itself is expected, not `sub/keep`, since the same set is checked against the
    // shallow listing, which does not descend.
    staying.insert(root / "sub");
    std::atomic<bool> stop = false;
    // Temporaries written and renamed away, and folders made and removed, as
    // the launcher's own writes and background removals do.
    std::thread churn([&] {
        // Taking the number modulo 16 reuses a few names over and over, so the folder stays small
        // while names vanish and reappear. The rename goes to `dir()`, outside the listed root,
        // and replaces the file moved there 16 rounds earlier.
        for (int n = 0; !stop; ++n) {
            fs::path temp = root / ("temp-" + std::to_string(n % 16));
            fs::path folder = root / ("gone-" + std::to_string(n % 16));
            std::error_code ec;
            { std::ofstream(temp) << "t"; }
            fs::create_directories(folder / "inner", ec);
            fs::rename(temp, dir() / ("moved-" + std::to_string(n % 16)), ec);
            fs::remove_all(folder, ec);
        }
    });
    // Failures are counted instead of asserted inside the loop: an ASSERT would return while
    // `churn` is still joinable, and destroying a joinable `std::thread` terminates the program.
    int incomplete = 0;
    for (int round = 0; round < 300; ++round) {
        auto shallow = run(list_dir_shallow(root));
        auto walk = run(collect_entries_bfs(root));
        if (!shallow || !walk) {
            ++incomplete;
            continue;
        }
        for (const auto* listing : {&*shallow, &*walk}) {
            std::set<fs::path> seen;
            for (const auto& entry : *listing) {
                seen.insert(entry.path);
            }
            // `std::includes` needs both ranges sorted, which `std::set` provides. Extra entries
            // in `seen`, such as temp-3, do no harm; one absent staying entry makes the round
            // count.
            if (!std::includes(seen.begin(), seen.end(), staying.begin(), staying.end())) {
                ++incomplete;
            }
        }
    }
    // The flag has to be set before the join, because the churn loop has no other way to end.
    stop = true;
    churn.join();
    EXPECT_EQ(incomplete, 0);
}

// The root is treated differently from what it contains: a link given as the root is followed,
// while entries are typed without following them. The resulting paths keep the spelling through
// `link` and do not name `target`.
TEST_F(WalkTest, ShallowListingFollowsALinkToADirectoryButReportsEntryTypesUnfollowed) {
    write(dir() / "target" / "f", "1");
    fs::create_directory(dir() / "target" / "sub");
    fs::create_symlink(dir() / "target", dir() / "link");
    auto entries = run(list_dir_shallow(dir() / "link"));
    ASSERT_TRUE(entries);
    EXPECT_THAT(*entries,
                UnorderedElementsAre(DirEntry{dir() / "link" / "f", FileType::Regular},
                                     DirEntry{dir() / "link" / "sub", FileType::Directory}));
}

// Covers four kinds of path: nothing there, a regular file, a special file and a directory. Only
// the regular file yields itself; the directory yields the files below it, and the other two give
// an empty success.
TEST_F(WalkTest, GetFilesInDirByKindOfPath) {
    write(dir() / "tree" / "a", "1");
    write(dir() / "tree" / "sub" / "b", "2");
    write(dir() / "single", "3");
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        std::vector<fs::path> expected;
    };
    // The results are compared as ordered vectors. That is stable for `tree` because `a` lies one
    // level above `sub/b`, so a level-by-level walk reaches it first.
    std::vector<Case> cases = {
        {dir() / "missing", {}},
        {dir() / "single", {dir() / "single"}},
        {dir() / "fifo", {}},
        {dir() / "tree", {dir() / "tree" / "a", dir() / "tree" / "sub" / "b"}},
    };
    for (const auto& c : cases) {
        auto files = run(get_files_in_dir(c.path));
        ASSERT_TRUE(files) << c.path;
        EXPECT_EQ(*files, c.expected) << c.path;
    }
}

// Runs as an ordinary user because root passes permission checks, and a mode of 0 would then not
// stop the walk. One unreadable folder must fail the whole call rather than give a list that is
// silently short.
TEST_F(WalkTest, UnreadableSubdirectoryFailsTheWalk) {
    vantor::test::as_unprivileged_user(dir(), [&] {
        write(dir() / "locked" / "x", "1");
        fs::permissions(dir() / "locked", fs::perms::none);
        auto walk = run(collect_files_recursive(dir()));
        // Permissions are restored before the ASSERT, which returns at once on failure and would
        // otherwise leave a folder behind that its owner cannot list or empty.
        fs::permissions(dir() / "locked", fs::perms::owner_all);
        ASSERT_FALSE(walk);
        EXPECT_EQ(walk.error().code, std::errc::permission_denied);

        fs::permissions(dir() / "locked", fs::perms::none);
        auto in_dir = run(get_files_in_dir(dir()));
        fs::permissions(dir() / "locked", fs::perms::owner_all);
        ASSERT_FALSE(in_dir);
        // The helper puts its own context in front of the system's text, so only the start of the
        // message is fixed here.
        EXPECT_THAT(in_dir.error().message(),
                    StartsWith("failed to get files in dir: Permission denied"));
    });
}

// `a//drop` and `a/drop` differ as strings but are equal as `fs::path`, which compares components,
// and equal paths hash alike. The ignored set must therefore be searched with paths; a lookup by
// string would let `drop` through. An ignored path that does not exist has no effect.
TEST_F(WalkTest, IgnoredPathsAreComparedComponentByComponent) {
    write(dir() / "a" / "keep", "1");
    write(dir() / "a" / "drop", "2");
    write(dir() / "top", "3");
    std::unordered_set<fs::path> ignored = {dir() / "a//drop", dir() / "top", dir() / "not-there"};
    auto files = run(get_files_ignore_paths(dir(), ignored));
    EXPECT_THAT(files, ElementsAre(dir() / "a" / "keep"));
}

// ---------------------------------------------------------------------------
// Removal

class RemoveTest : public FilesTest {};

// Removal is idempotent from the caller's view: `missing` reports success just as the file and the
// tree do, since the wanted end state already holds.
TEST_F(RemoveTest, RemovesFilesAndTreesAndLeavesMissingPathsAlone) {
    write(dir() / "file", "x");
    write(dir() / "tree" / "a" / "b" / "c", "y");
    write(dir() / "tree" / "d", "z");

    for (const char* name : {"file", "tree", "missing"}) {
        auto removed = run(remove_file_or_dir(dir() / name));
        ASSERT_TRUE(removed) << name << ": " << removed.error().message();
        // `symlink_status` looks at the name itself. A plain `exists(path)` follows links and
        // would report a leftover dangling link as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / name))) << name;
    }
}

// Links appear in both places where following them would do damage: as the path handed to the
// removal and as entries deep in a tree being removed. In either case the link goes and the kept
// files must still have their contents.
TEST_F(RemoveTest, NeverFollowsSymbolicLinks) {
    fs::path keep = dir() / "keep";
    write(keep / "file", "precious");
    write(keep / "sub" / "deep", "precious too");
    fs::path work = dir() / "work";
    fs::create_directories(work);

    // A link to a file and a link to a directory, each removed as a link.
    fs::create_symlink(keep / "file", work / "file-link");
    fs::create_symlink(keep, work / "dir-link");
    // A tree that holds links to the kept directory and file.
    write(work / "tree" / "own", "mine");
    fs::create_symlink(keep, work / "tree" / "inner-dir-link");
    fs::create_symlink(keep / "file", work / "tree" / "inner-file-link");

    for (const char* name : {"file-link", "dir-link", "tree"}) {
        auto removed = run(remove_file_or_dir(work / name));
        ASSERT_TRUE(removed) << name << ": " << removed.error().message();
        EXPECT_FALSE(fs::exists(fs::symlink_status(work / name))) << name;
    }
    EXPECT_EQ(read(keep / "file"), "precious");
    EXPECT_EQ(read(keep / "sub" / "deep"), "precious too");
}

// The call reports success and yet removes nothing for a dangling link or a FIFO. A caller
// therefore cannot take success as proof that the name is free.
TEST_F(RemoveTest, BrokenLinkAndSpecialFileAreLeftInPlace) {
    fs::create_symlink(dir() / "nowhere", dir() / "broken");
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
    for (const char* name : {"broken", "fifo"}) {
        EXPECT_TRUE(run(remove_file_or_dir(dir() / name))) << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir() / name))) << name;
    }
}

// Two removals of one tree at once, as "Delete all launcher data" meets the
// start-up's background removal of the staging folder it moved aside: the
// parts the other one takes first are gone as wanted, not a failure.
TEST_F(RemoveTest, ATreeAnotherRemovalTakesApartMeanwhileIsRemovedWhole) {
    const fs::path tree = dir() / "moved-aside";
    std::vector<std::string> failures;
    // Repeated because the overlap is a matter of timing. Each round builds 20 folders of 50
    // files, 1000 files in all, so that both removals are busy long enough to meet.
    for (int round = 0; round < 20; ++round) {
        for (int d = 0; d < 20; ++d) {
            for (int f = 0; f < 50; ++f) {
                write(tree / std::to_string(d) / std::to_string(f), "x");
            }
        }
        // Holds both threads until the second arrives, so that neither gets a head start from the
        // time it takes to create a thread.
        std::latch start(2);
        // The other one goes the other way through the listings, so the two
        // meet inside folders each has already listed.
        std::thread other([&] {
            start.arrive_and_wait();
            std::error_code ignored;
            // Reads the whole listing before anything is deleted, which makes the reversal
            // possible and keeps the iterator away from its own deletions. If the folder has
            // vanished, the error code ends the loop and the names read so far are returned.
            auto reversed = [&](const fs::path& folder) {
                std::vector<fs::path> entries;
                for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end;
                     it.increment(ignored)) {
                    entries.push_back(it->path());
                }
                std::reverse(entries.begin(), entries.end());
                return entries;
            };
            for (const auto& folder : reversed(tree)) {
                for (const auto& file : reversed(folder)) {
                    // Errors are dropped here because losing a file to the other removal is the
                    // expected case. What is under test is how `remove_file_or_dir` takes the same
                    // loss.
                    fs::remove(file, ignored);
                }
                fs::remove(folder, ignored);
            }
            fs::remove(tree, ignored);
        });
        start.arrive_and_wait();
        auto removed = run(remove_file_or_dir(tree));
        // The join comes before any check, so the tree is judged after both removals have
        // finished.
        other.join();
        if (!removed) {
            failures.push_back(removed.error().message());
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree))) << "round " << round;
        std::error_code ignored;
        // Clears whatever a failed round left, so the next round starts with a fresh tree and one
        // failure does not cause more.
        fs::remove_all(tree, ignored);
    }
    EXPECT_EQ(failures.size(), 0u) << "the first: " << (failures.empty() ? "" : failures[0]);
}

// Read and execute without write lets the removal list `locked` and reach `x`, but unlinking needs
// write permission on the containing folder. The error thus arises two levels down and has to
// travel up to the caller with its code intact.
TEST_F(RemoveTest, FailureInsideTheTreeIsReported) {
    vantor::test::as_unprivileged_user(dir(), [&] {
        write(dir() / "tree" / "locked" / "x", "1");
        fs::permissions(dir() / "tree" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        auto removed = run(remove_file_or_dir(dir() / "tree"));
        fs::permissions(dir() / "tree" / "locked", fs::perms::owner_all);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().code, std::errc::permission_denied);
    });
}

// ---------------------------------------------------------------------------
// Temporary names

TEST(TempPathFor, AppendsProcessIdAndAUniqueNumberBesideTheTarget) {
    // Nothing is created at this path; only the names are examined. With no staging folder in play
    // for it, the temporary belongs in the target's own directory, where a rename stays within one
    // file system.
    fs::path target = "/data/instances/x/settings.json";
    std::set<fs::path> seen;
    std::string prefix = fmt::format("settings.json.tmp.{}.", ::getpid());
    for (int i = 0; i < 1000; ++i) {
        fs::path temp = temp_path_for(target);
        EXPECT_EQ(temp.parent_path(), target.parent_path());
        std::string name = temp.filename().string();
        ASSERT_THAT(name, StartsWith(prefix));
        std::string number = name.substr(prefix.size());
        EXPECT_FALSE(number.empty());
        EXPECT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << name;
        // `insert` reports false in `second` when the path was already there, so 1000 calls in
        // quick succession must give 1000 different names.
        EXPECT_TRUE(seen.insert(temp).second) << "repeated " << temp;
    }
}

// The sweeps delete files on the strength of this parser, so it has to be strict. It needs a
// non-empty name, then `.tmp.`, a process id of digits, a dot, and a final number of digits with
// nothing after it. For `settings.json.tmp.1234.1700000000123456789` the id is 1234; adding `.bak`
// gives no id at all.
TEST(TempNamePid, OnlyTheNamesOfTemporaryFiles) {
    struct Case {
        std::string_view name;
        std::optional<std::uint32_t> pid;
    };
    // An id of 0 parses as a number like any other. 99999999999 does not, as it exceeds
    // 4294967295, the largest value of the 32-bit result, and must be refused rather than wrapped
    // round to some other id.
    const Case cases[] = {
        {"settings.json.tmp.1234.1700000000123456789", 1234},
        {"a.tmp.0.0", 0},
        {".tmp.12.34", std::nullopt},  // no name before it
        {"settings.json", std::nullopt},
        {"settings.json.tmp", std::nullopt},
        {"settings.json.tmp.1234", std::nullopt},
        {"settings.json.tmp.1234.", std::nullopt},
        {"settings.json.tmp..5", std::nullopt},
        {"settings.json.tmp.12a.5", std::nullopt},
        {"settings.json.tmp.-1.5", std::nullopt},
        {"settings.json.tmp.99999999999.5", std::nullopt},  // no process id
        {"settings.json.TMP.1.2", std::nullopt},
        {"settings.json.tmp.1.2.bak", std::nullopt},
        {".tmp.cleared.1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temp_name_pid(c.name), c.pid) << c.name;
    }
    // Ties the parser to the generator: if the two came to disagree on the format, the sweeps
    // would recognise none of the program's own temporaries.
    EXPECT_EQ(temp_name_pid(temp_path_for("/x/meta.json").filename().native()),
              static_cast<std::uint32_t>(::getpid()));
}

TEST_F(FilesTest, InterruptedWritesOfEndedProcessesAreRemovedAndNothingElse) {
    // Process ids stay below the limit: no process has this one.
    const auto dead = std::stoul(read("/proc/sys/kernel/pid_max"));
    // The test's own process is certain to be running, which makes its id the simplest example of
    // a write still in progress.
    const auto live = static_cast<std::uint32_t>(::getpid());
    fs::path top = dir() / "data";
    fs::path instance = top / "instances" / "one";
    // Builds the name a dead writer would have left. With a process limit of 32768,
    // `settings.json` becomes `settings.json.tmp.32768.1700000000000000001`.
    auto stale = [&](const fs::path& folder, std::string_view name) {
        return folder / fmt::format("{}.tmp.{}.1700000000000000001", name, dead);
    };
    write(top / "settings.json", "{}");
    write(stale(top, "settings.json"), "{\"half");
    write(stale(top, "auth_data.json"), "{");
    write(stale(instance, "meta.json"), "{");
    write(instance / "meta.json", "{}");
    // Kept: a write of a process that still runs, other names, a folder, a
    // link (and what it points to), and anything deeper than the folders given.
    fs::path running = top / fmt::format("settings.json.tmp.{}.5", live);
    write(running, "in flight");
    write(top / "notes.tmp.txt", "mine");
    write(top / "settings.json.tmp.x.5", "mine");
    fs::create_directories(stale(top, "folder"));
    write(dir() / "outside", "target");
    fs::create_symlink(dir() / "outside", stale(top, "link"));
    // `minecraft` lies below a folder that is swept but is not itself in the list, so its matching
    // name must survive: the sweep does not descend.
    write(stale(instance / "minecraft", "options.txt"), "game");

    // The list includes a folder that does not exist, which must neither fail the sweep nor keep
    // the other folders from being handled.
    auto removed = run(remove_interrupted_writes({top, instance, top / "missing"}));
    // Both lists are sorted before they are compared, as the order of removal follows the
    // directory listing and is not promised.
    std::sort(removed.begin(), removed.end());
    std::vector<fs::path> expected = {stale(top, "auth_data.json"), stale(top, "settings.json"),
                                      stale(instance, "meta.json")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& path : expected) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_EQ(read(top / "settings.json"), "{}");
    EXPECT_EQ(read(instance / "meta.json"), "{}");
    EXPECT_EQ(read(running), "in flight");
    EXPECT_EQ(read(top / "notes.tmp.txt"), "mine");
    EXPECT_EQ(read(top / "settings.json.tmp.x.5"), "mine");
    EXPECT_TRUE(fs::is_directory(stale(top, "folder")));
    EXPECT_TRUE(fs::is_symlink(stale(top, "link")));
    EXPECT_EQ(read(dir() / "outside"), "target");
    EXPECT_EQ(read(stale(instance / "minecraft", "options.txt")), "game");
}

// ---------------------------------------------------------------------------
// Temporaries beside targets on another file system

// A data directory whose instance has its config folder linked in from
// another file system, with the staging folder set as start-up sets it.
class CrossDeviceTest : public FilesTest {
  protected:
    // `config` is made as a link into the second file system while its parents are real folders in
    // the data directory. A target below it looks local by its path, but a rename from the staging
    // folder cannot reach it. Where no second file system is found the test is skipped, since the
    // situation cannot be set up.
    void SetUp() override {
        other_ = vantor::test::temporary_dir_elsewhere(dir(), "vantor-files-other");
        if (!other_) {
            GTEST_SKIP() << "no second file system";
        }
        fs::create_directories(config().parent_path());
        fs::create_directory_symlink(other(), config());
        set_staging_dir(data() / ".tmp");
    }

    fs::path data() const { return dir() / "data"; }
    fs::path config() const { return data() / "instances" / "x" / "config"; }
    const fs::path& other() const { return other_->path(); }

    // What the next start does with the staging folder: moves it aside,
    // removes the temporaries its records name, then the folder.
    std::vector<fs::path> next_start() {
        // The rename frees the name `.tmp`, which is passed on as the place for records that must
        // be kept. The sweep has to run before `remove_all`, because the records it reads are
        // inside the moved folder.
        const fs::path moved = data() / ".tmp.cleared.1";
        fs::rename(data() / ".tmp", moved);
        auto removed = run(remove_recorded_temps(moved, data() / ".tmp"));
        fs::remove_all(moved);
        return removed;
    }

  private:
    std::optional<vantor::test::TemporaryDir> other_;
};

// Checks the whole life of an interrupted write: staged in `.tmp`, copied beside the target on the
// other file system, cut off before the final rename, then found again through its record. Without
// the record the leftover would lie in a folder outside the staging area with nothing pointing to
// it.
TEST_F(CrossDeviceTest, AWriteKilledBesideItsTargetIsRemovedAtTheNextStart) {
    const fs::path target = config() / "mod.toml";
    write(target, "old");
    const fs::path staged = temp_path_for(target);
    ASSERT_EQ(staged.parent_path(), data() / ".tmp");
    write(staged, "new");
    // The write dies, as under kill -9, once its bytes are beside the target.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The callback runs when the bytes are beside the target but not yet renamed. `_Exit`
        // leaves at that point without destructors or exit handlers, so neither the temporary nor
        // its record is tidied away, much as in a kill.
        static_cast<void>(
            detail::replace_file_sync(staged, target, [](const fs::path&) { std::_Exit(0); }));
        // Reached only if the callback never ended the process. The different exit status lets the
        // parent see that the write was not interrupted where intended.
        std::_Exit(1);
    }
    int status = 0;
    // Waiting also reaps the child. Until then it would remain as a zombie whose process id is
    // still taken, and the later sweep could not count its writer as ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not cut short before the rename";
    auto names = names_in(other());
    // Two names are expected, the old target and the leftover. Index 1 is taken as the leftover,
    // which relies on sorted names: `mod.toml` comes before `mod.toml.tmp.`, of which it is a
    // prefix.
    ASSERT_EQ(names.size(), 2u);
    ASSERT_THAT(names[1], StartsWith(fmt::format("mod.toml.tmp.{}.", child)));
    EXPECT_EQ(read(other() / names[1]), "new");

    // The removed path is given through the `config` link, as the write was asked for it, and not
    // by the real location under `other()`.
    EXPECT_EQ(next_start(), std::vector<fs::path>{config() / names[1]});
    EXPECT_THAT(names_in(other()), ElementsAre("mod.toml"));
    EXPECT_EQ(read(target), "old");
}

// The counterpart to the killed write: both ways of writing, an atomic write and a copy, must
// clear the temporary and its record once they succeed.
TEST_F(CrossDeviceTest, FinishedWritesLeaveNeitherTemporaryNorRecord) {
    ASSERT_TRUE(run(write_file_atomic(config() / "mod.toml", "written")));
    write(dir() / "source.txt", "copied");
    ASSERT_TRUE(run(copy_file_if_different({dir() / "source.txt", config() / "copy.txt"})));
    EXPECT_EQ(read(config() / "mod.toml"), "written");
    EXPECT_EQ(read(config() / "copy.txt"), "copied");
    EXPECT_THAT(names_in(other()), ElementsAre("copy.txt", "mod.toml"));
    // Folders may remain in the staging area, including the one for records. A regular file there
    // would be a forgotten temporary or a record naming a file that no longer exists.
    for (const auto& entry : fs::recursive_directory_iterator(data() / ".tmp")) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
}

// A temporary beside a target in the data directory whose record cannot be
// written is told; one outside the data directory is never recorded.
TEST_F(FilesTest, ARecordThatCannotBeWrittenIsLoggedOnlyForTargetsInTheDataDirectory) {
    const fs::path data = dir() / "data";
    const fs::path config = data / "instances" / "x" / "config";
    set_staging_dir(data / ".tmp");
    struct Case {
        const char* what;
        fs::path in_the_way;  // a file where a folder is wanted
        fs::path target;
        fs::path unmade;  // the folder that cannot be made; empty: nothing is logged
    };
    // In the first case the data directory is itself a file, so the failure comes at making
    // `.tmp`. In the second `.tmp` is the file and the folder for records inside it cannot be
    // made. The third has the same obstacle as the second, but its target lies outside the data
    // directory, so no record is attempted and the log must stay empty.
    const std::vector<Case> cases = {
        {"data directory is a file", data, config / "mod.toml", data / ".tmp"},
        {"staging folder is a file", data / ".tmp", config / "mod.toml",
         data / ".tmp" / TEMP_RECORDS_DIR},
        {"outside the data directory", data / ".tmp", dir() / "elsewhere" / "mod.toml", {}},
    };
    for (const auto& c : cases) {
        // Each case puts its obstacle at a different depth of the same path, so the previous one
        // has to be cleared first.
        fs::remove_all(data);
        write(c.in_the_way, "in the way");
        vantor::test::LogCapture capture;
        fs::path temp;
        {
            // The object lives in an inner block so that its clean-up also runs while the log is
            // captured; any additional line it wrote would then show up in the comparison. The
            // path is copied out first because it is needed afterwards.
            const RecordedTempBeside recorded(c.target);
            temp = recorded.path();
        }
        // Failing to record is not fatal: a usable temporary path beside the target is still
        // handed out, and the warning is the only sign.
        EXPECT_EQ(temp.parent_path(), c.target.parent_path()) << c.what;
        std::vector<std::string> expected;
        if (!c.unmade.empty()) {
            expected.push_back(fmt::format(
                "WARN utils::files - Failed to record the temporary file {}: {} ({})",
                temp.string(), std::make_error_code(std::errc::not_a_directory).message(),
                c.unmade.string()));
        }
        EXPECT_EQ(vantor::test::files::untimed_lines(capture), expected) << c.what;
        // Whatever blocks the folder may belong to someone else, so it must not be deleted or
        // overwritten to make room for a record.
        EXPECT_EQ(read(c.in_the_way), "in the way") << c.what;
    }
}

// A record is anyone's to write in the data directory: only a file that
// still looks like a temporary a write cut short left is removed.
TEST_F(FilesTest, RecordsRemoveOnlyWhatStillLooksLikeATemporaryOfAnEndedWrite) {
    // Process ids stay below the limit: no process has this one.
    const auto dead = std::stoul(read("/proc/sys/kernel/pid_max"));
    const auto live = static_cast<unsigned long>(::getpid());
    const fs::path data = dir() / "data";
    const fs::path config = data / "instances" / "x" / "config";
    const fs::path moved = data / ".tmp.cleared.1";
    auto temp = [](const fs::path& folder, std::string_view name, unsigned long pid) {
        return folder / fmt::format("{}.tmp.{}.17", name, pid);
    };
    int records = 0;
    // Gives each record a file of its own, named by a running count, so that one refused record
    // cannot affect how another is read.
    auto record = [&](std::string_view text) {
        write(moved / TEMP_RECORDS_DIR / std::to_string(records++), text);
    };
    const fs::path stale = temp(config, "mod.toml", dead);
    write(stale, "cut short");
    // The newline at the end is part of the format: it shows that the record was written
    // completely. The path alone, as in the "cut short" case below, is not accepted.
    record(stale.native() + "\n");

    struct Kept {
        const char* why;
        fs::path path;
        std::string record;
    };
    // The file is truly inside the data directory and has a stale name; only its record takes the
    // detour `instances/x/../`. It must be refused for the form of the path, not for where the
    // path ends up.
    const fs::path through = temp(data / "instances", "c.toml", dead);
    // Each row breaks one condition for removal, so a row that fails points to the check that was
    // lost. An empty `record` stands for the ordinary form, the path followed by a newline; the
    // other rows spell out the faulty text themselves.
    const std::vector<Kept> kept = {
        {"not a temporary's name", config / "options.txt",
         (config / "options.txt").native() + "\n"},
        {"of a write still running", temp(config, "a.toml", live), ""},
        {"outside the data directory", temp(dir() / "outside", "b.toml", dead), ""},
        {"through \"..\"", through,
         (data / "instances" / "x" / ".." / through.filename()).native() + "\n"},
        {"relative", temp(data, "d.toml", dead), "d.toml.tmp." + std::to_string(dead) + ".17\n"},
        {"cut short", temp(config, "e.toml", dead), temp(config, "e.toml", dead).native()},
        {"two lines", temp(config, "f.toml", dead),
         temp(config, "f.toml", dead).native() + "\n" + stale.native() + "\n"},
        {"a link", temp(config, "g.toml", dead), ""},
        {"a folder", temp(config, "h.toml", dead), ""},
    };
    for (const auto& k : kept) {
        // Compared through `string_view` because `why` is a `const char*`, and `==` on two of
        // those compares addresses, not text.
        if (std::string_view(k.why) == "a link") {
            write(config / "linked.txt", "linked");
            fs::create_symlink(config / "linked.txt", k.path);
        } else if (std::string_view(k.why) == "a folder") {
            write(k.path / "inside", "inside");
        } else {
            write(k.path, k.why);
        }
        // The record is written after the file it names, so every one of these records points at
        // something that exists and is refused for another reason than absence.
        record(k.record.empty() ? k.path.native() + "\n" : k.record);
    }

    const fs::path staging = data / ".tmp";
    // Exactly one path may come back. `stale` is also named in the refused two-line record, but it
    // is removed on account of its own record and reported once.
    EXPECT_EQ(run(remove_recorded_temps(moved, staging)), std::vector<fs::path>{stale});
    EXPECT_FALSE(fs::exists(stale));
    for (const auto& k : kept) {
        // Checked without following links, so that the link in "a link" is itself shown to be
        // present, apart from the file it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(k.path))) << k.why;
    }
    EXPECT_EQ(read(config / "linked.txt"), "linked");
    EXPECT_EQ(read(temp(config, "h.toml", dead) / "inside"), "inside");
    // Only the temporary of a write still running keeps its record.
    EXPECT_THAT(record_lines(staging), ElementsAre(temp(config, "a.toml", live).native() + "\n"));
    // Without records, or without the folder, nothing happens.
    EXPECT_TRUE(run(remove_recorded_temps(data / ".tmp.cleared.2", staging)).empty());
}

// A record whose temporary a start leaves, because the number its name
// carries runs (another process may have that number by now), goes into the
// new staging folder, so a later start still knows the file and removes it
// once that process has ended.
TEST_F(FilesTest, TheRecordOfATemporaryWhoseWriterRunsIsCarriedUntilItHasEnded) {
    const fs::path data = dir() / "data";
    const fs::path config = data / "instances" / "x" / "config";
    const fs::path staging = data / ".tmp";
    set_staging_dir(staging);
    // A real child process supplies an id that is running now and can be ended later at a chosen
    // moment; the test's own id could not play both parts.
    vantor::test::RunningChild writer;
    ASSERT_GT(writer.pid(), 0);
    const fs::path temp = config / fmt::format("natives.jar.tmp.{}.17", writer.pid());
    write(temp, "in flight");
    const std::string line = temp.native() + "\n";
    int starts = 0;
    // Moves the staging folder aside, as a start does; `before` runs then.
    auto start = [&](const std::function<void(const fs::path&)>& before = {}) {
        const fs::path moved = data / fmt::format(".tmp.cleared.{}", ++starts);
        // The error code absorbs a failed rename, so a start with no staging folder to move
        // carries on instead of throwing.
        std::error_code missing;
        fs::rename(staging, moved, missing);
        if (before) {
            before(moved);
        }
        auto removed = run(remove_recorded_temps(moved, staging));
        fs::remove_all(moved);
        return removed;
    };
    // Stands for what an earlier run left behind: a record naming a temporary whose writer, the
    // child process, is still alive.
    write(staging / TEMP_RECORDS_DIR / "1", line);
    // Dropped: the record of a temporary that is gone.
    write(staging / TEMP_RECORDS_DIR / "2",
          (config / fmt::format("gone.jar.tmp.{}.18", writer.pid())).native() + "\n");

    // The new staging folder is made for the record.
    EXPECT_TRUE(start().empty());
    EXPECT_EQ(read(temp), "in flight");
    // Record 2 names a file that does not exist and is not carried over, although its process id
    // is running too. Otherwise such records would pile up from start to start.
    EXPECT_THAT(record_lines(staging), ElementsAre(line));

    // An earlier launcher had this process's number: the carried record takes
    // no record of this process's own place.
    std::optional<RecordedTempBeside> own;
    EXPECT_TRUE(start([&](const fs::path& moved) {
                    // Creating the object here writes a record into the new staging folder before
                    // the old records are carried over, so the place it takes is already occupied.
                    own.emplace(config / "own.toml");
                    auto names = names_in(staging / TEMP_RECORDS_DIR);
                    ASSERT_EQ(names.size(), 1u);
                    auto carried = names_in(moved / TEMP_RECORDS_DIR);
                    ASSERT_EQ(carried.size(), 1u);
                    // Forces a collision by giving the old record the very file name that the new
                    // one has. Carrying it over under that name would overwrite the record of a
                    // write in progress.
                    fs::rename(moved / TEMP_RECORDS_DIR / carried[0],
                               moved / TEMP_RECORDS_DIR / names[0]);
                }).empty());
    EXPECT_EQ(read(temp), "in flight");
    // Both lines are present, so the carried record was stored under another name and neither
    // replaced the other.
    EXPECT_THAT(record_lines(staging), UnorderedElementsAre(line, own->path().native() + "\n"));
    // Ends the write and drops its record. Only that one may go; the carried record has to stay
    // for a later start.
    own.reset();
    EXPECT_THAT(record_lines(staging), ElementsAre(line));

    // Once the child has ended, the same record that was passed along twice leads to the removal,
    // and nothing is left to carry on.
    writer.end();
    EXPECT_EQ(start(), std::vector<fs::path>{temp});
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(record_lines(staging).empty());
}

// A thread's id is no process: a temporary named for a thread of a running
// process (the number of an ended launcher, handed out again to a thread)
// is swept by both sweeps, and one named for a running process is not.
TEST_F(FilesTest, ATemporaryNamedForAThreadIsSweptAsOneOfAnEndedWrite) {
    // On Linux, threads and processes draw their ids from one number space, so an id found in use
    // need not belong to a process. The thread is kept alive throughout so that its id really is
    // taken during both sweeps.
    const vantor::test::WaitingThread thread;
    const pid_t thread_id = thread.id();
    // The main thread's id equals the process id, in which case the test would say nothing about
    // threads.
    ASSERT_NE(thread_id, ::getpid());
    const fs::path data = dir() / "data";
    const fs::path config = data / "instances" / "x" / "config";
    const fs::path moved = data / ".tmp.cleared.1";
    const fs::path of_thread = config / fmt::format("mod.toml.tmp.{}.17", thread_id);
    const fs::path of_process = config / fmt::format("mod.toml.tmp.{}.18", ::getpid());
    // Both sweeps face the same two files. The second takes its targets from records instead of a
    // listing, so it writes them just before it runs; the first must not depend on them.
    const std::vector<std::pair<const char*, std::function<std::vector<fs::path>()>>> sweeps = {
        {"interrupted writes", [&] { return run(remove_interrupted_writes({config})); }},
        {"recorded temporaries",
         [&] {
             write(moved / TEMP_RECORDS_DIR / "1", of_thread.native() + "\n");
             write(moved / TEMP_RECORDS_DIR / "2", of_process.native() + "\n");
             return run(remove_recorded_temps(moved, data / ".tmp"));
         }},
    };
    for (const auto& [what, sweep] : sweeps) {
        // Written again for each sweep, as the sweep before has removed the thread's file.
        write(of_thread, "cut short");
        write(of_process, "in flight");
        EXPECT_EQ(sweep(), std::vector<fs::path>{of_thread}) << what;
        EXPECT_FALSE(fs::exists(of_thread)) << what;
        EXPECT_EQ(read(of_process), "in flight") << what;
    }
}

// A successful replace consumes the temporary, because it is a rename. A refused one changes
// nothing on either side, so the caller still has the new contents in `temp` and must deal with
// that file.
TEST_F(FilesTest, AtomicReplaceSwapsTheFileAndRefusesADirectory) {
    write(dir() / "target", "old");
    write(dir() / "temp", "new");
    ASSERT_TRUE(run(atomic_replace_file(dir() / "temp", dir() / "target")));
    EXPECT_EQ(read(dir() / "target"), "new");
    EXPECT_FALSE(fs::exists(dir() / "temp"));

    write(dir() / "dir" / "inside", "kept");
    write(dir() / "temp", "new");
    EXPECT_FALSE(run(atomic_replace_file(dir() / "temp", dir() / "dir")));
    EXPECT_EQ(read(dir() / "dir" / "inside"), "kept");
    EXPECT_EQ(read(dir() / "temp"), "new");
}

// ---------------------------------------------------------------------------
// Copies

class CopyTest : public FilesTest {
  protected:
    // Names in the target's directory that are not the target: leftovers.
    std::vector<std::string> strays(const fs::path& target) {
        // Any name other than the target counts, whatever its form, so a leftover is found even if
        // the naming of temporaries changes. The target must be alone in its folder for this to
        // work.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(target.parent_path())) {
            if (e.path() != target) {
                out.push_back(e.path().filename().string());
            }
        }
        return out;
    }
};

// Equal contents alone would not show that the copy was skipped. The inode number does: replacing
// the file by renaming a new one over it would give the name a different inode.
TEST_F(CopyTest, IdenticalTargetIsNotRewritten) {
    write(dir() / "src", std::string(200000, 'a'));
    write(dir() / "out" / "dst", std::string(200000, 'a'));
    struct stat before;
    ASSERT_EQ(::stat((dir() / "out" / "dst").c_str(), &before), 0);

    ASSERT_TRUE(run(copy_file_if_different({dir() / "src", dir() / "out" / "dst"})));
    struct stat after;
    ASSERT_EQ(::stat((dir() / "out" / "dst").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_THAT(strays(dir() / "out" / "dst"), ::testing::IsEmpty());
}

TEST_F(CopyTest, DifferentTargetsAreReplaced) {
    std::string big(150000, 'a');
    std::string one_byte_off = big;
    one_byte_off[140000] = 'b';  // past the first comparison chunk
    struct Case {
        const char* name;
        std::optional<std::string> target;  // none: missing, with its directories
    };
    // The first case has the right length, so only a comparison of contents that goes on to byte
    // 140000 finds the difference. The next two differ in size, and the last also lacks the
    // folders `missing/deep`, which the copy has to make.
    std::vector<Case> cases = {
        {"same-length-one-byte-differs", one_byte_off},
        {"shorter", big.substr(0, 1000)},
        {"longer", big + "x"},
        {"missing", std::nullopt},
    };
    write(dir() / "src", big);
    for (const auto& c : cases) {
        fs::path target = dir() / c.name / "deep" / "dst";
        if (c.target) {
            write(target, *c.target);
        }
        auto copied = run(copy_file_if_different({dir() / "src", target}));
        ASSERT_TRUE(copied) << c.name << ": " << copied.error().message();
        EXPECT_EQ(read(target), big) << c.name;
        EXPECT_THAT(strays(target), ::testing::IsEmpty()) << c.name;
    }
}

// The executable source shows that permission bits are not carried over: 0755 becomes 0644.
// Anything that must be runnable has to be given its mode after the copy.
TEST_F(CopyTest, CopyGetsMode0644WhateverTheSourceHad) {
    write(dir() / "tool", "#!/bin/sh\n");
    fs::permissions(dir() / "tool", static_cast<fs::perms>(0755));
    ASSERT_TRUE(run(copy_file_if_different({dir() / "tool", dir() / "copy"})));
    EXPECT_EQ(mode_of(dir() / "copy"), 0644u);
}

// A source of the wrong type has an error kind of its own, while system failures, a missing source
// among them, share `Io` and carry the system's text.
TEST_F(CopyTest, FailuresNameTheirCause) {
    fs::create_directories(dir() / "a-dir");
    write(dir() / "src", "x");
    write(dir() / "dir-target" / "inside", "kept");

    auto not_file = run(copy_file_if_different({dir() / "a-dir", dir() / "t1"}));
    ASSERT_FALSE(not_file);
    EXPECT_EQ(not_file.error().kind, CopyFileError::Kind::SourceNotFile);
    EXPECT_EQ(not_file.error().message(),
              "Source path is not a file: " + (dir() / "a-dir").string());

    auto missing = run(copy_file_if_different({dir() / "nope", dir() / "t2"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CopyFileError::Kind::Io);
    EXPECT_THAT(missing.error().message(),
                StartsWith("file I/O failed while copying file: No such file or directory"));

    // A directory at the target stays, and no temporary file is left beside it.
    auto onto_dir = run(copy_file_if_different({dir() / "src", dir() / "dir-target"}));
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error().kind, CopyFileError::Kind::Io);
    EXPECT_EQ(read(dir() / "dir-target" / "inside"), "kept");
    for (const auto& e : fs::directory_iterator(dir())) {
        EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".tmp."))) << e.path();
    }
}

// The tracker counts finished tasks, not bytes or actual writes. Twenty tasks therefore give 22
// calls: the length, twenty single steps and the finish, although task 3 finds its target already
// equal and task 0 copies an empty file.
TEST_F(CopyTest, ManyCopiesCountEachTaskAndFinish) {
    std::vector<CopyTask> tasks;
    for (int i = 0; i < 20; ++i) {
        write(dir() / "src" / std::to_string(i), std::string(i * 100, 'q'));
        tasks.push_back({dir() / "src" / std::to_string(i), dir() / "dst" / std::to_string(i)});
    }
    write(dir() / "dst" / "3", std::string(300, 'q'));  // already equal: still counted
    RecordingTracker tracker;
    auto done = run(copy_files_if_different(tasks, tracker));
    ASSERT_TRUE(done) << done.error().message();
    std::vector<std::string> expected = {"set_length(20)"};
    expected.insert(expected.end(), 20, "inc(1)");
    expected.push_back("finish()");
    EXPECT_EQ(tracker.calls(), expected);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(read(dir() / "dst" / std::to_string(i)), std::string(i * 100, 'q'));
    }
}

TEST_F(CopyTest, FirstFailureEndsTheBatchAndFinishesTheTracker) {
    std::vector<CopyTask> tasks;
    for (int i = 0; i < 5; ++i) {
        write(dir() / "src" / std::to_string(i), "x");
        tasks.push_back({dir() / "src" / std::to_string(i), dir() / "dst" / std::to_string(i)});
    }
    // `src` exists, so this task fails for being a directory and not for a missing source, which
    // gives the error text a definite cause.
    tasks[2].source = dir() / "src";  // a directory
    RecordingTracker tracker;
    auto done = run(copy_files_if_different(tasks, tracker));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(),
              "one or more file copy operations failed: Source path is not a file: " +
                  (dir() / "src").string());
    // Only the first and last calls are checked. How many steps lie between them depends on which
    // copies completed before the failure, but `finish()` must come even then, or a progress
    // display would never close.
    auto calls = tracker.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "set_length(5)");
    EXPECT_EQ(calls.back(), "finish()");
}

// Only the log output is tested, so the paths need not exist. The summary gives the number of
// tasks, and the detail lines count from 0.
TEST(CopyLog, InfoLineAndOneDebugLinePerTask) {
    std::vector<CopyTask> tasks = {{"/s/a", "/t/a"}, {"/s/b", "/t/b"}};
    vantor::test::LogCapture log;
    log_copy_tasks("local create", "My Pack", tasks);
    EXPECT_THAT(
        vantor::test::files::untimed_lines(log),
        ElementsAre(
            "INFO utils::files - local create for instance 'My Pack': 2 copy task(s)",
            "DEBUG utils::files - local create for instance 'My Pack' copy[0]: /s/a -> /t/a",
            "DEBUG utils::files - local create for instance 'My Pack' copy[1]: /s/b -> /t/b"));
}

// ---------------------------------------------------------------------------
// Bounded parallel jobs

TEST(RunBlockingBounded, NeverExceedsTheLimitAndStopsAtTheFirstRefusal) {
    runtime::Runtime rt(2);
    struct Counters {
        std::atomic<int> in_flight{0};
        std::atomic<int> peak{0};
        std::atomic<int> started{0};
    };
    // Shared ownership lets each job hold the counters by itself, independent of how long the
    // test's own variables live on the threads that run the jobs.
    auto counters = std::make_shared<Counters>();
    auto make_job = [counters](std::size_t i) {
        return [counters, i] {
            counters->started++;
            int now = ++counters->in_flight;
            int peak = counters->peak.load();
            // Raises the maximum without a lock. If the exchange fails, `peak` is reloaded with
            // the current value: with `now` at 5 and another thread having just stored 6, the
            // condition turns false and the larger value stays.
            while (now > peak && !counters->peak.compare_exchange_weak(peak, now)) {
            }
            // Keeps each job in flight long enough for others to start. If they ended at once, the
            // measured peak might stay at 1 even with working parallelism.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --counters->in_flight;
            return i;
        };
    };

    std::vector<std::size_t> seen;
    // Asks for 20 jobs with at most 8 at a time. The handler gets a job's index along with its
    // result and returns true to continue. It appends to `seen` without a lock, so it relies on
    // handler calls not overlapping.
    rt.block_on(detail::run_blocking_bounded<std::size_t>(8, 20, make_job,
                                                          [&](std::size_t i, std::size_t r) {
                                                              EXPECT_EQ(i, r);
                                                              seen.push_back(i);
                                                              return true;
                                                          }));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), 20u);
    // After sorting, duplicates would be neighbours. Together with the count of 20 this shows that
    // each job was handled once, whatever the order of completion.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_LE(counters->peak.load(), 8);
    EXPECT_GE(counters->peak.load(), 2);  // really parallel

    counters->started = 0;
    // The handler accepts the first two results and refuses the third, as `++handled < 3` is true
    // for 1 and 2 and false for 3. It must not be called again after that, though 50 jobs were
    // offered.
    int handled = 0;
    rt.block_on(detail::run_blocking_bounded<std::size_t>(
        2, 50, make_job, [&](std::size_t, std::size_t) { return ++handled < 3; }));
    EXPECT_EQ(handled, 3);
    // With a limit of 2, two jobs start at once and each of the two accepted results makes room
    // for one more, which gives 2 + 2 = 4.
    EXPECT_LE(counters->started.load(), 4);  // the third refusal starts nothing new
}

}  // namespace
}  // namespace utils::files

// ---------------------------------------------------------------------------
// Configuration edits and hashing errors

namespace utils::files {
namespace {

using Key = std::vector<vec_either_untagged::EitherUntagged>;

// Both JSON forms must lead to the same value. In an object the names decide, so the order is free
// and the unknown `extra` is skipped; in an array the position decides, with the key first and the
// value second.
TEST(ConfigOptionShapes, ObjectAndArrayForms) {
    const ConfigOption expected{Key{"a", std::uint64_t{1}}, json::Value{{"x", true}}};
    auto object = json::from_str<ConfigOption>(R"({"value":{"x":true},"extra":1,"key":["a",1]})");
    ASSERT_TRUE(object.has_value()) << object.error().text();
    EXPECT_EQ(*object, expected);
    auto array = json::from_str<ConfigOption>(R"([["a",1],{"x":true}])");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, expected);

    // The column is part of the expected text and marks where the parser stood when it noticed the
    // problem. A missing field shows at the closing brace, column 11 of `{"key":"a"}`, while a
    // repeated one shows at the end of its second name, column 16.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {R"({"key":"a"})", "missing field `value` at line 1 column 11"},
        {R"({"value":1})", "missing field `key` at line 1 column 11"},
        {R"({"key":"a","key":"b","value":1})", "duplicate field `key` at line 1 column 16"},
        {R"(["a"])",
         "invalid length 1, expected struct ConfigOption with 2 elements at line 1 column 5"},
        {R"(["a",1,2])", "trailing characters at line 1 column 8"},
    };
    for (const auto& [text, message] : errors) {
        auto r = json::from_str<ConfigOption>(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().text(), message);
    }
}

// A type may be written as a plain string or as an object with a null payload. The names are
// case-sensitive, so `TOML` is refused at its closing quote, column 6, while writing gives the
// lower-case form.
TEST(ConfigOptionShapes, ConfigTypeTexts) {
    EXPECT_EQ(json::from_str<ConfigType>(R"("properties")").value(), ConfigType::Properties);
    EXPECT_EQ(json::from_str<ConfigType>(R"({"yaml":null})").value(), ConfigType::Yaml);
    EXPECT_EQ(
        json::from_str<ConfigType>(R"("TOML")").error().text(),
        "unknown variant `TOML`, expected one of `json`, `yaml`, `toml`, `properties` at line "
        "1 column 6");
    EXPECT_EQ(json::to_string(ConfigType::Toml).value(), R"("toml")");
    EXPECT_EQ(debug_name(ConfigType::Properties), "Properties");
    EXPECT_EQ(debug_name(ConfigType::Json), "Json");
}

// An explicit null has to count as present, or a configuration edit that sets an option to null
// would be rejected for a missing field. It also survives being written out again, and the
// single-part key comes back as a plain string, not an array.
TEST(ConfigOptionShapes, NullIsAValueNotAMissingOne) {
    auto option = json::from_str<ConfigOption>(R"({"key":"a","value":null})");
    ASSERT_TRUE(option.has_value()) << option.error().text();
    EXPECT_TRUE(option->value.is_null());
    EXPECT_EQ(json::to_string(*option).value(), R"({"key":"a","value":null})");
}

// `message()` is the text for people, with the cause appended to a fixed introduction, while
// `debug()` gives the variant name with the cause in quotes. The cause is built without a
// position, so no line or column follows it.
TEST(HashStructError, MessageWrapsTheCause) {
    HashStructError e{.cause = json::Error{"string is not valid UTF-8", std::nullopt}};
    EXPECT_EQ(e.message(), "failed to serialize value for hashing: string is not valid UTF-8");
    EXPECT_EQ(e.debug(), R"(Serialize("string is not valid UTF-8"))");
}

}  // namespace
}  // namespace utils::files
