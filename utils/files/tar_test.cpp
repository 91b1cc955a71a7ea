/*
 * Builds small gzip-compressed tar archives on disk, unpacks them with unpack_tar_gz and checks
 * both the result and what is left in the folder. The cases cover links that lead outside once
 * followed on disk, links that stay inside the tree, and the byte and entry limits. The fixture
 * writes the archive beside the destination, so a listing of the destination shows only unpacked
 * things.
 */
#include "utils/files/tar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/archives.hpp"
#include "testing/temp_dir.hpp"
#include "utils/files/test_support.hpp"

namespace utils::tar {
namespace {

namespace fs = std::filesystem;
using vantor::test::archives::TarEntry;
using vantor::test::archives::write_tar_gz;
using Type = TarEntry::Type;

// A symlink entry carries no data; its target is stored as given, relative to the folder the link
// lies in.
TarEntry link(std::string name, std::string target) {
    return {std::move(name), "", Type::Symlink, 0777, std::move(target)};
}

class TarUnpackTest : public ::testing::Test {
  protected:
    // Unpacks the entries into the empty folder `out` below a scratch folder.
    std::expected<void, UnpackError> unpack(const std::vector<TarEntry>& entries,
                                            const UnpackLimits& limits = {}) {
        auto archive = dir_.path() / "archive.tar.gz";
        write_tar_gz(archive, entries);
        fs::create_directories(out());
        return unpack_tar_gz(archive, out(), "test archive", limits);
    }
    // Two levels below the scratch folder, so a file written one or two levels too high still
    // lands in the scratch folder.
    fs::path out() const { return dir_.path() / "sub" / "out"; }

    vantor::test::TemporaryDir dir_;
};

TEST_F(TarUnpackTest, LinksAreFollowedThroughTheTreeTheyAreMadeIn) {
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
    };
    // In the first case s points to its own folder, so s/s/s is still the root and the three ".."
    // climb out of it, though counting names gives depth 3 - 3 = 0.
    const std::vector<Case> cases = {
        // Read as text, "s/s/s" is three levels deep; on disk it is the root.
        {"a chain through a link to its own folder",
         {link("s", "."), link("conf", "s/s/s/../../../etc")}},
        {"the same one folder down",
         {{"jdk/", "", Type::Directory, 0755},
          link("jdk/s", "."),
          link("jdk/conf", "s/s/s/../../../../etc")}},
        {"a link through a link that climbs",
         {{"a/b/", "", Type::Directory, 0755}, link("a/b/up", "../.."), link("x", "a/b/up/..")}},
        // Inside when it is made, outside once a later link is there.
        {"a link made before the link it climbs through", {link("early", "d/.."), link("d", ".")}},
        {"a hard link through a link", {link("l", "."), {"h", "", Type::Hardlink, 0644, "l/x"}}},
        {"a link loop", {link("p", "q"), link("q", "p"), link("r", "p/..")}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so leftovers of one cannot show up in the next
        // one's listing.
        fs::remove_all(out());
        auto unpacked = unpack(c.entries);
        ASSERT_FALSE(unpacked) << c.name;
        // Checks the wording too, so a case that fails for another reason, such as an unreadable
        // archive, does not pass.
        EXPECT_NE(unpacked.error().message().find("refused archive entry"), std::string::npos)
            << c.name << ": " << unpacked.error().message();
        EXPECT_EQ(vantor::test::files::names_in(out()), std::vector<std::string>{})
            << c.name << ": a failed unpack removes what it made";
    }
}

TEST_F(TarUnpackTest, ARuntimesOwnRelativeLinksAreKept) {
    auto unpacked = unpack({
        {"jdk/legal/java.sql/", "", Type::Directory, 0755},
        link("jdk/legal/java.sql/LICENSE", "../java.base/LICENSE"),
        {"jdk/legal/java.base/LICENSE", "text"},
        link("jdk/lib/here", "."),
        link("jdk/lib/java", "here/../bin/java"),
        {"jdk/bin/java", "#!", Type::File, 0755},
    });
    ASSERT_TRUE(unpacked) << unpacked.error().message();
    EXPECT_EQ(fs::read_symlink(out() / "jdk/legal/java.sql/LICENSE"), "../java.base/LICENSE");
    // is_regular_file follows the link: here is jdk/lib itself, ".." leads to jdk, and bin/java is
    // the file. The link comes before its target in the archive.
    EXPECT_TRUE(fs::is_regular_file(out() / "jdk/lib/java"));
}

TEST_F(TarUnpackTest, AnArchiveThatWritesTooMuchFailsAndLeavesNothing) {
    fs::create_directories(out() / "kept");
    const std::vector<TarEntry> big = {{"jdk/a", std::string(600, 'a')},
                                       {"jdk/b", std::string(600, 'b')}};
    const std::vector<TarEntry> many = {{"jdk/1", "1"}, {"jdk/2", "2"}, {"jdk/3", "3"}};

    // 600 + 600 bytes pass the limit of 1000 with the second file, while two entries stay well
    // under 100.
    auto too_big = unpack(big, {.max_bytes = 1000, .max_entries = 100});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().code(), std::errc::file_too_large);
    auto too_many = unpack(many, {.max_bytes = 1000, .max_entries = 2});
    ASSERT_FALSE(too_many);
    EXPECT_NE(too_many.error().message().find("more than 1000 bytes or 2 entries"),
              std::string::npos)
        << too_many.error().message();
    // Only what the unpack made is taken away.
    EXPECT_EQ(vantor::test::files::names_in(out()), std::vector<std::string>{"kept"});

    // The limits are inclusive: exactly 1200 bytes, and below exactly 3 entries, still unpack.
    EXPECT_TRUE(unpack(big, {.max_bytes = 1200, .max_entries = 3}));
    EXPECT_TRUE(unpack(many, {.max_bytes = 1200, .max_entries = 3}));
}

}  // namespace
}  // namespace utils::tar
