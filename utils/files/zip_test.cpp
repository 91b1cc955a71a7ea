/*
 * Checks the sanitiser of entry names on its own, then runs whole extractions of archives built
 * for each test and judges them by what is left on disk, by the error and by the log. A test hands
 * entries to `extract`, which writes them to one archive, runs the extraction coroutine to its end
 * and returns its result; tests that need limits or another file call the extraction functions
 * themselves. `tree` then lists a directory as a set of relative paths, so a comparison catches
 * stray files as well as missing ones. The archive and destination paths stay the same throughout
 * a test, so tests that extract repeatedly clear the destination wherever leftovers would blur the
 * result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "testing/archives.hpp"
#include "utils/files/files.hpp"
#include "utils/files/test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace utils::files {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;
using vantor::test::archives::write_zip;
using vantor::test::archives::ZipEntry;
using Method = ZipEntry::Method;

// The archive lies beside the destination, not in it, so a listing of `dir()` shows an entry that
// climbed one level out.
class ZipTest : public vantor::test::files::FilesTest {
  protected:
    fs::path archive() const { return dir() / "archive.zip"; }
    fs::path dest() const { return dir() / "dest"; }

    // Blocks until the extraction coroutine is done, on the runtime of the base fixture. The
    // limits are left at their defaults; a test that sets them calls `extract_zip` directly.
    std::expected<void, ExtractZipError> extract(const std::vector<ZipEntry>& entries,
                                                 bool skip_meta_inf = false) {
        write_zip(archive(), entries);
        return run(extract_zip(archive(), dest(), skip_meta_inf));
    }

    // Every path below `root`, relative and in generic form, links not followed.
    static std::set<std::string> tree(const fs::path& root) {
        std::set<std::string> out;
        // A missing root counts as empty, because the iterator would throw on it. An empty result
        // therefore does not tell a directory without contents from one that was never made.
        if (!fs::exists(root)) {
            return out;
        }
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            out.insert(fs::relative(e.path(), root).generic_string());
        }
        return out;
    }
};

TEST(SanitizeZipEntryPath, KeepsOnlyOrdinaryComponents) {
    struct Case {
        std::string_view name;
        std::optional<std::string> expected;
    };
    // A name with `..` is refused whole, never resolved: `a/../b` would stay inside the
    // destination, yet gives none. Backslashes are refused too, while a colon is kept. `dir/`
    // comes back as `dir`, so the result alone no longer says that the entry was a directory. The
    // last name needs its explicit length of 10, since a view made from the bare literal would end
    // at the NUL and be just `a`.
    std::vector<Case> cases = {
        {"a/b.txt", "a/b.txt"},
        {"./a/./b.txt", "a/b.txt"},
        {"a//b.txt", "a/b.txt"},
        {"dir/", "dir"},
        {"META-INF.txt", "META-INF.txt"},
        {"a:b", "a:b"},
        {"../evil.txt", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/x", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"/", std::nullopt},
        {"a\\b.txt", std::nullopt},
        {"..\\..\\evil", std::nullopt},
        {std::string_view("a\0/../../x", 10), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = sanitize_zip_entry_path(c.name);
        if (c.expected) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(got->generic_string(), *c.expected);
        } else {
            // The streamed text is evaluated only when the expectation fails, which is when `got`
            // holds a path, so the dereference never meets an empty optional.
            EXPECT_FALSE(got) << c.name << " gave " << got->string();
        }
    }
}

TEST_F(ZipTest, HostileNamesAreSkippedAndNothingLandsOutsideTheDestination) {
    // An absolute name inside the test's own directory: were it honoured, the file would show up
    // in `tree(dir())` below.
    fs::path absolute_target = dir() / "abs.txt";
    // Must exist before the extraction starts, or the warnings would be logged with no one
    // collecting them.
    vantor::test::LogCapture capture;
    auto done = extract({
        {.name = "../evil.txt", .data = "evil"},
        {.name = "a/../b", .data = "evil"},
        {.name = absolute_target.string(), .data = "evil"},
        {.name = "..\\evil2.txt", .data = "evil"},
        {.name = "sub\\..\\..\\evil3.txt", .data = "evil"},
        {.name = "good.txt", .data = "good"},
    });
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(read(dest() / "good.txt"), "good");
    // Lists the parent of the destination, since `../evil.txt` would land beside `dest` and a
    // listing of `dest` alone would miss it.
    EXPECT_THAT(tree(dir()), UnorderedElementsAreArray({"archive.zip", "dest", "dest/good.txt"}));
    // Each skipped entry is told, with the archive it is in.
    auto lines = capture.lines();
    // Six entries less `good.txt` make five warnings. The count is asserted, not merely expected,
    // because the loop below indexes `quoted` by line number.
    ASSERT_EQ(lines.size(), 5u);
    // These are raw strings, so their double backslashes are literal: the log escapes the single
    // backslash of the entry's name. The order is that of the entries in the archive.
    const std::vector<std::string> quoted = {R"("../evil.txt")", R"("a/../b")",
                                             "\"" + absolute_target.string() + "\"",
                                             R"("..\\evil2.txt")", R"("sub\\..\\..\\evil3.txt")"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], ::testing::HasSubstr("WARN utils::files - Skipped zip entry " +
                                                   quoted[i] + " of " + archive().string()));
    }
}

TEST_F(ZipTest, AnArchiveThatWritesTooMuchFailsAndLeavesNothingItMade) {
    // `kept` stands for what was there before the extraction; the clean-up has to leave it alone
    // while removing `a` and `b`.
    fs::create_directories(dest() / "kept");
    write_zip(archive(), {{.name = "a/x", .data = std::string(600, 'x')},
                          {.name = "b/y", .data = std::string(600, 'y')},
                          {.name = "c/", .data = ""}});
    // The first entry takes 600 of the 1000 bytes and leaves 400, too few for the 600 of `b/y`.
    // The message also names 65536 entries, the limit that applies when `max_entries` is not
    // given.
    auto too_big = run(extract_zip(archive(), dest(), false, {.max_bytes = 1000}));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().kind, ExtractZipError::Kind::Zip);
    EXPECT_EQ(too_big.error().message(),
              "failed to read zip archive: the archive unpacks to more than 1000 bytes or 65536 "
              "entries (" +
                  archive().string() + ")");
    EXPECT_THAT(tree(dest()), UnorderedElementsAreArray({"kept"}));
    // Three entries against a limit of two; the bytes do not matter here. The sync form does the
    // work on the calling thread, without the runtime.
    auto too_many = extract_zip_sync(archive(), dest(), false, {.max_entries = 2});
    ASSERT_FALSE(too_many);
    EXPECT_THAT(tree(dest()), UnorderedElementsAreArray({"kept"}));

    // A destination the extraction made goes with it.
    auto fresh = dir() / "fresh";
    ASSERT_FALSE(extract_zip_sync(archive(), fresh, false, {.max_entries = 2}));
    EXPECT_FALSE(fs::exists(fresh));
    // Both limits are met exactly, 600 + 600 = 1200 bytes and 3 entries, and that still passes.
    // Five paths appear, so the parent directories `a` and `b`, which have no entries of their
    // own, do not count towards `max_entries`.
    ASSERT_TRUE(extract_zip_sync(archive(), fresh, false, {.max_bytes = 1200, .max_entries = 3}));
    EXPECT_THAT(tree(fresh), UnorderedElementsAreArray({"a", "a/x", "b", "b/y", "c"}));
}

// Each of these entries says it holds more than is left of the limit, but
// holds a few bytes only: inflating it would write them and then fail on the
// short entry, so only a refusal from its header ends the way it does here.
TEST_F(ZipTest, AnEntryWhoseHeaderPassesWhatIsLeftIsRefusedBeforeAByteIsWritten) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    };
    // In the second case 600 of 1000 bytes are used up, leaving 400. The declared 500 would fit
    // the whole limit but not the rest, so the check has to be against what remains.
    const std::vector<Case> cases = {
        {"alone",
         {{.name = "big/x", .data = "tiny", .declared_size = 0xF0000000u},
          {.name = "after", .data = "never"}}},
        {"stored, past what the first entry left",
         {{.name = "a/x", .data = std::string(600, 'x')},
          {.name = "b/y", .data = "tiny", .method = Method::Stored, .declared_size = 500}}},
    };
    for (const auto& c : cases) {
        // Each case starts from a destination holding only `kept`, so the final listing cannot be
        // coloured by the case before it.
        fs::remove_all(dest());
        fs::create_directories(dest() / "kept");
        write_zip(archive(), c.entries);
        auto refused = run(extract_zip(archive(), dest(), false, {.max_bytes = 1000}));
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().message(),
                  "failed to read zip archive: the archive unpacks to more than 1000 bytes or "
                  "65536 entries (" +
                      archive().string() + ")")
            << c.what;
        EXPECT_THAT(tree(dest()), UnorderedElementsAreArray({"kept"})) << c.what;
    }
}

TEST_F(ZipTest, NamesAreNormalisedAndDirectoriesMade) {
    // `./a/./b.txt` and `a//c.txt` have to meet in the same directory `a`. Only `empty/` has an
    // entry for its directory; `a`, `x` and `x/y` are made because files need them.
    auto done = extract({
        {.name = "./a/./b.txt", .data = "1"},
        {.name = "a//c.txt", .data = "2", .method = Method::Stored},
        {.name = "empty/", .data = ""},
        {.name = "x/y/z.txt", .data = "3"},
    });
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(tree(dest()),
              (std::set<std::string>{"a", "a/b.txt", "a/c.txt", "empty", "x", "x/y", "x/y/z.txt"}));
    EXPECT_EQ(read(dest() / "a/b.txt"), "1");
    EXPECT_EQ(read(dest() / "a/c.txt"), "2");
    EXPECT_TRUE(fs::is_directory(dest() / "empty"));
}

TEST_F(ZipTest, ArchiveWithNothingToWriteCreatesNoDestination) {
    // The first archive has no entries at all, a kind minizip refuses to open, yet it must count
    // as success. The second has entries, but each of their names is refused, so the destination
    // must not be made before there is something to put in it.
    std::vector<std::vector<ZipEntry>> archives = {
        {},
        {{.name = ""}, {.name = "."}, {.name = "./"}, {.name = "/"}, {.name = "../x", .data = "x"}},
    };
    for (const auto& entries : archives) {
        ASSERT_TRUE(extract(entries));
        EXPECT_FALSE(fs::exists(dest()));
    }
}

TEST_F(ZipTest, MetaInfIsSkippedOnlyAsFirstComponentAndOnlyWhenAsked) {
    // `./META-INF/x` is skipped as well, so the test for the first component has to follow
    // normalisation. The match is on the exact component and its case: `meta-inf/x`,
    // `lib/META-INF/x` and `META-INF.txt` stay.
    std::vector<ZipEntry> entries = {
        {.name = "META-INF/"},
        {.name = "META-INF/MANIFEST.MF", .data = "m"},
        {.name = "./META-INF/x", .data = "x"},
        {.name = "meta-inf/x", .data = "y"},
        {.name = "lib/META-INF/x", .data = "z"},
        {.name = "META-INF.txt", .data = "t"},
    };
    ASSERT_TRUE(extract(entries, true));
    EXPECT_EQ(tree(dest()), (std::set<std::string>{"meta-inf", "meta-inf/x", "lib", "lib/META-INF",
                                                   "lib/META-INF/x", "META-INF.txt"}));
    fs::remove_all(dest());
    ASSERT_TRUE(extract(entries, false));
    // Both `META-INF` and `meta-inf` are expected, so this needs a file system that tells upper
    // from lower case.
    EXPECT_EQ(tree(dest()), (std::set<std::string>{"META-INF", "META-INF/MANIFEST.MF", "META-INF/x",
                                                   "meta-inf", "meta-inf/x", "lib", "lib/META-INF",
                                                   "lib/META-INF/x", "META-INF.txt"}));
}

TEST_F(ZipTest, OnlyTextNamesAreExtracted) {
    // Two of six names pass. The same two bytes c3 a9 count as text with the flag and not without
    // it; ff occurs in no valid UTF-8, and c0 af is an overlong form of the slash, which a lax
    // decoder could turn into a path separator. Skipped names do not make the extraction fail.
    auto done = extract({
        {.name = "caf\xc3\xa9-flagged.txt", .data = "1", .utf8_flag = true},
        {.name = "caf\xc3\xa9-unflagged.txt", .data = "2"},
        {.name = "bad-\xff.txt", .data = "3", .utf8_flag = true},
        {.name = "latin1-\xe9.txt", .data = "4"},
        {.name = "overlong-\xc0\xaf.txt", .data = "5", .utf8_flag = true},
        {.name = "plain.txt", .data = "6"},
    });
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(tree(dest()), (std::set<std::string>{"caf\xc3\xa9-flagged.txt", "plain.txt"}));
}

TEST_F(ZipTest, RecordedUnixPermissionsAreApplied) {
    // The umask belongs to the whole process and the modes below depend on it, so it is fixed
    // here. It is put back before the first assertion, because a failed ASSERT leaves the function
    // at once.
    mode_t old = ::umask(022);
    write(dest() / "kept-mode", "old bytes");
    fs::permissions(dest() / "kept-mode", static_cast<fs::perms>(0600));
    write(dest() / "recorded-over-existing", "old");
    fs::permissions(dest() / "recorded-over-existing", static_cast<fs::perms>(0600));
    // The ELF bytes are written as two literals because `\x7f` would otherwise take the E as a
    // further hex digit. `link` carries the file type of a symbolic link, with its target as data.
    auto done = extract({
        {.name = "bin/java",
         .data = "\x7f"
                 "ELF",
         .unix_mode = 0100755},
        {.name = "lib/readonly", .data = "r", .unix_mode = 0100444},
        {.name = "group-write", .data = "g", .unix_mode = 0100775},
        {.name = "setuid", .data = "s", .unix_mode = 0104755},
        {.name = "no-mode", .data = "n"},
        {.name = "link", .data = "bin/java", .unix_mode = 0120777},
        {.name = "kept-mode", .data = "new bytes"},
        {.name = "recorded-over-existing", .data = "new", .unix_mode = 0100755},
    });
    ::umask(old);
    ASSERT_TRUE(done) << done.error().message();
    struct Case {
        const char* name;
        unsigned mode;
    };
    // Recorded modes pass through the umask: 0775 without 022 gives 0755. The setuid bit is
    // dropped, so 04755 gives 0755 as well. An entry without a mode gets 0666 less 022, which is
    // 0644, when the file is new, and keeps the 0600 of a file it replaces; a recorded mode wins
    // over the existing one. The link's 0777 is not used.
    std::vector<Case> cases = {
        {"bin/java", 0755},    {"lib/readonly", 0444},
        {"group-write", 0755}, {"setuid", 0755},
        {"no-mode", 0644},     {"link", 0644},
        {"kept-mode", 0600},   {"recorded-over-existing", 0755},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mode_of(dest() / c.name), c.mode) << c.name;
        // `mode_of` follows links, so the type is asked of the path itself; this is what shows
        // that `link` did not become a symbolic link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest() / c.name))) << c.name;
    }
    EXPECT_EQ(read(dest() / "link"), "bin/java");
    EXPECT_EQ(read(dest() / "kept-mode"), "new bytes");
}

TEST_F(ZipTest, LaterEntryOverwritesEarlierAndOtherFilesStay) {
    write(dest() / "untouched", "mine");
    // Bytes from 0 to 6, NUL included, from a fixed seed, so each run extracts the same data.
    std::string big(300000, '\0');
    std::mt19937 gen(7);
    for (auto& c : big) {
        c = static_cast<char>(gen() % 7);  // compressible but not trivial
    }
    auto done = extract({
        {.name = "same", .data = "first"},
        {.name = "big.bin", .data = big},
        {.name = "same", .data = "second", .method = Method::Stored},
    });
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(read(dest() / "same"), "second");
    EXPECT_EQ(read(dest() / "big.bin"), big);
    EXPECT_EQ(read(dest() / "untouched"), "mine");
}

TEST_F(ZipTest, ArchiveThatCannotBeReadWritesNothing) {
    // A file that cannot be opened is an Io error with the system's text, whereas a readable file
    // that is no archive is a Zip error, as below.
    auto missing = run(extract_zip(dir() / "missing.zip", dest(), false));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ExtractZipError::Kind::Io);
    EXPECT_THAT(
        missing.error().message(),
        StartsWith("file I/O failed while extracting zip archive: No such file or directory"));

    write(dir() / "notes.txt", "this is not a zip archive\n");
    auto text = run(extract_zip(dir() / "notes.txt", dest(), false));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ExtractZipError::Kind::Zip);
    // The text lists several causes because opening an archive through minizip yields only that it
    // failed, not why.
    EXPECT_EQ(text.error().message(),
              "failed to read zip archive: not a zip archive, or its central directory is "
              "damaged or spans several disks (" +
                  (dir() / "notes.txt").string() + ")");
    EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(ZipTest, BrokenEntriesStopTheExtractionWithoutAPartialFile) {
    struct Case {
        const char* what;
        ZipEntry broken;
        std::string message;
    };
    // The first case is refused for its method and reported as an archive error; the others fail
    // while data is read and are reported as file I/O. A CRC mismatch can be known only once the
    // last byte has been read. In the last case `short` gives 5 bytes where the header records 6.
    std::vector<Case> cases = {
        {"unsupported method",
         {.name = "sub/broken", .data = "data", .method_override = 12},
         "failed to read zip archive: entry \"sub/broken\": unsupported compression method 12 (" +
             archive().string() + ")"},
        {"bad CRC, stored",
         {.name = "sub/broken",
          .data = std::string(20000, 's'),
          .method = Method::Stored,
          .bad_crc = true},
         "file I/O failed while extracting zip archive: reading entry \"sub/broken\" failed: "
         "CRC-32 mismatch (" +
             archive().string() + ")"},
        {"bad CRC, deflated",
         {.name = "sub/broken", .data = std::string(20000, 'd'), .bad_crc = true},
         "file I/O failed while extracting zip archive: reading entry \"sub/broken\" failed: "
         "CRC-32 mismatch (" +
             archive().string() + ")"},
        {"data that does not inflate",
         {.name = "sub/broken", .data = std::string(64, '\xff'), .method_override = 8},
         "file I/O failed while extracting zip archive: reading entry \"sub/broken\" failed: "
         "corrupt compressed data (" +
             archive().string() + ")"},
        {"fewer bytes than recorded",
         {.name = "sub/broken", .data = "short", .declared_size = 6},
         "file I/O failed while extracting zip archive: reading entry \"sub/broken\" failed: "
         "size mismatch (" +
             archive().string() + ")"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dest());
        auto done = extract({{.name = "before.txt", .data = "ok"},
                             c.broken,
                             {.name = "after.txt", .data = "never"}});
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().message(), c.message) << c.what;
        // Entries finished before the broken one stay, unlike after a breach of the limits, which
        // takes back what the extraction made.
        EXPECT_EQ(read(dest() / "before.txt"), "ok") << c.what;
        // No file for the broken entry, no temporary file, nothing after it.
        EXPECT_THAT(tree(dest() / "sub"), IsEmpty()) << c.what;
        EXPECT_FALSE(fs::exists(dest() / "after.txt")) << c.what;
    }
}

TEST_F(ZipTest, BrokenEntryLeavesAnExistingFileAsItWas) {
    // The CRC fails only after the whole replacement has been read, so the old file must stay
    // untouched until the new data has proved good. The exact listing below also rules out a
    // leftover temporary file.
    write(dest() / "config.txt", "previous");
    auto done = extract(
        {{.name = "config.txt", .data = "replacement", .method = Method::Stored, .bad_crc = true}});
    ASSERT_FALSE(done);
    EXPECT_THAT(
        done.error().message(),
        StartsWith(
            "file I/O failed while extracting zip archive: reading entry \"config.txt\" failed"));
    EXPECT_EQ(read(dest() / "config.txt"), "previous");
    EXPECT_EQ(tree(dest()), std::set<std::string>{"config.txt"});
}

TEST_F(ZipTest, FileWhereADirectoryStandsIsAnIoError) {
    // Both names normalise to `a`, so the file finds the directory already there. Below, the order
    // is reversed and the directory meets a file. Neither kind replaces the other.
    auto done = extract({{.name = "a/"}, {.name = "a", .data = "x"}});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ExtractZipError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(dest() / "a"));

    fs::remove_all(dest());
    done = extract({{.name = "f", .data = "x"}, {.name = "f/"}});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ExtractZipError::Kind::Io);
}

// Every truncation and many corruptions of a small archive end in success or
// a clear error; none crashes, hangs or writes outside the destination.
TEST_F(ZipTest, DamagedArchivesNeverEscapeOrCrash) {
    write_zip(archive(), {
                             {.name = "a/one.txt", .data = std::string(3000, 'a')},
                             {.name = "two.txt", .data = "two", .method = Method::Stored},
                             {.name = "bin/x", .data = "x", .unix_mode = 0100755},
                         });
    std::string bytes = read(archive());
    std::mt19937 gen(1);
    fs::path damaged = dir() / "damaged.zip";
    // One pass per truncation, from an empty file up to one byte short, then 200 passes with
    // corrupted bytes. For an archive of 400 bytes, 0 to 399 truncate and 400 to 599 corrupt.
    for (std::size_t i = 0; i < bytes.size() + 200; ++i) {
        std::string variant = bytes;
        if (i < bytes.size()) {
            variant.resize(i);
        } else {
            // Three draws may hit the same place or write the byte already there, so a variant can
            // differ in fewer than three bytes. The fixed seed makes a failing variant come back
            // on the next run.
            for (int k = 0; k < 3; ++k) {
                variant[gen() % variant.size()] = static_cast<char>(gen());
            }
        }
        write(damaged, variant);
        auto done = run(extract_zip(damaged, dest(), false));
        // Success is allowed, as damage can leave an archive that still reads; an error only has
        // to carry some text.
        if (!done) {
            EXPECT_FALSE(done.error().message().empty());
        }
        // The test's directory may hold these three names and no others; a fourth would be an
        // entry that got out of the destination.
        for (const auto& e : fs::directory_iterator(dir())) {
            auto name = e.path().filename().string();
            ASSERT_TRUE(name == "archive.zip" || name == "damaged.zip" || name == "dest") << name;
        }
        for (const auto& name : tree(dest())) {
            ASSERT_EQ(name.find(".tmp."), std::string::npos) << name;
        }
        // Otherwise files left by one variant could fail the checks of a later one.
        fs::remove_all(dest());
    }
}

}  // namespace
}  // namespace utils::files
