/*
 * Checks the tar builder by a round trip: a list of entries is written to a temporary file, read
 * back with libarchive into plain values and compared with the expected list. Names, types,
 * permissions, data and link targets take part in the comparison, and so does the order.
 */
#include "testing/archives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>

#include "testing/temp_dir.hpp"

namespace vantor::test::archives {
namespace {

struct ReadEntry {
    std::string name;
    unsigned type;
    unsigned perm;
    std::string data;
    std::string link;
    bool operator==(const ReadEntry&) const = default;
};

std::vector<ReadEntry> read_tar_gz(const std::filesystem::path& path) {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    EXPECT_EQ(archive_read_open_filename(a.get(), path.c_str(), 4096), ARCHIVE_OK);
    std::vector<ReadEntry> out;
    // Belongs to the reader and is reused for the next header, so everything needed is copied into
    // `e` first.
    archive_entry* entry;
    // Stops at the end of the archive and on errors alike; a failed header read leaves a shorter
    // list, which the comparison catches.
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
        ReadEntry e{archive_entry_pathname(entry),
                    archive_entry_filetype(entry),
                    archive_entry_perm(entry),
                    {},
                    {}};
        // Null for an entry that is not a symbolic link, which leaves `link` empty.
        if (const char* link = archive_entry_symlink(entry)) {
            e.link = link;
        }
        char buf[4096];
        for (la_ssize_t n; (n = archive_read_data(a.get(), buf, sizeof buf)) > 0;) {
            e.data.append(buf, static_cast<std::size_t>(n));
        }
        out.push_back(e);
    }
    return out;
}

// The tar builder writes hostile names and links exactly as given, so the
// suites that unpack tar archives can test their refusals.
TEST(TarGzBuilder, WritesEntriesAsGiven) {
    TemporaryDir dir("vantor-tar");
    std::filesystem::path path = dir.path() / "t.tar.gz";
    write_tar_gz(path, {
                           {.name = "jdk/", .type = TarEntry::Type::Directory, .mode = 0755},
                           {.name = "jdk/bin/java", .data = "ELF", .mode = 0755},
                           {.name = "../escape", .data = "x"},
                           {.name = "/abs", .data = "y"},
                           {.name = "jdk/lib/link",
                            .type = TarEntry::Type::Symlink,
                            .mode = 0777,
                            .link_target = "../../outside"},
                       });
    auto entries = read_tar_gz(path);
    // Entries above that give no type or mode get the TarEntry defaults, a regular file with 0644.
    std::vector<ReadEntry> expected = {
        {"jdk/", AE_IFDIR, 0755, "", ""},
        {"jdk/bin/java", AE_IFREG, 0755, "ELF", ""},
        {"../escape", AE_IFREG, 0644, "x", ""},
        {"/abs", AE_IFREG, 0644, "y", ""},
        {"jdk/lib/link", AE_IFLNK, 0777, "", "../../outside"},
    };
    EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace vantor::test::archives
