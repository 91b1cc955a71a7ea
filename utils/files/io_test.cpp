/*
 * Exercises the file and download helpers of utils::files on real files below the fixture's dir()
 * and, for transfers, against a loopback HTTP server. Each test passes a call to run, checks the
 * result it gets back, and only then looks at the value or the error. Many tests then list the
 * folder as well, so a stray temporary file fails them just as wrong content does. Failure cases
 * often start with an old file in place, so that a target touched too early shows up. The ASSERT
 * forms leave the test at once, which is what guards the dereferences that follow them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "testing/http_server.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/files.hpp"
#include "utils/files/test_support.hpp"

namespace iotest {

// A small record with the launcher's JSON conventions.
struct Doc {
    std::uint64_t a = 0;
    std::string b;
    // Lets EXPECT_EQ compare a parsed record with an expected one field by field.
    bool operator==(const Doc&) const = default;
};

}  // namespace iotest

template <>
struct utils::json::Record<iotest::Doc> {
    static constexpr std::string_view name = "Doc";
    // Ties each JSON key to its member, in the order the keys are written: Doc{3, "a b"} becomes
    // {"a":3,"b":"a b"}. When reading, the order of keys is free and unknown keys are skipped, but
    // a key listed here must be present exactly once.
    static constexpr auto fields =
        std::tuple{field("a", &iotest::Doc::a), field("b", &iotest::Doc::b)};
};

namespace utils::files {
namespace {

using iotest::Doc;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using vantor::test::HttpServer;
using vantor::test::ScriptedResponse;
using vantor::test::files::FilesTest;
using vantor::test::files::names_in;

// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
  public:
    // ::umask sets the new mask and returns the previous one, so this one call both applies and
    // saves. The mask belongs to the whole process, so files that other threads create in the
    // meantime are subject to it too.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// ---------------------------------------------------------------------------
// Atomic writes

TEST_F(FilesTest, WriteFileAtomicCreatesTheChainAndLeavesNoTemporaryFile) {
    // Neither "a" nor "b" exists yet, so the first write has to create both folders.
    fs::path target = dir() / "a" / "b" / "settings.json";
    ASSERT_TRUE(run(write_file_atomic(target, "first")));
    EXPECT_EQ(read(target), "first");
    // A long text followed by a shorter one: had the file been overwritten in place without
    // truncation, "3" would be followed by the tail of the longer text.
    ASSERT_TRUE(run(write_file_atomic(target, "second, longer")));
    ASSERT_TRUE(run(write_file_atomic(target, "3")));
    EXPECT_EQ(read(target), "3");
    EXPECT_THAT(names_in(target.parent_path()), ElementsAre("settings.json"));
}

// A requested mode has to come out exactly, which creating the file with that mode does not
// ensure: 0600 under umask 0277 would give 0600 & ~0277 = 0400.
TEST_F(FilesTest, WriteFileAtomicModeIsExactWhateverTheUmask) {
    struct Case {
        mode_t umask;
        // With nullopt the caller asks for no mode and the umask decides: 0666 & ~022 = 0644.
        std::optional<fs::perms> mode;
        unsigned expected;
    };
    std::vector<Case> cases = {
        {0, fs::perms(0600), 0600},
        {0277, fs::perms(0600), 0600},  // the umask would take the owner's write bit
        {0, std::nullopt, 0666},
        {022, std::nullopt, 0644},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the old mask is back before the next case sets its
        // own.
        ScopedUmask mask(c.umask);
        fs::path target = dir() / fmt::format("f{}", n++);
        // An existing target's mode is not carried over.
        write(target, "old");
        // Set outright, because the file just written was itself created under the case's umask.
        // With umask 0 and no requested mode the result must be 0666, so a copied 0644 would be
        // noticed.
        fs::permissions(target, fs::perms(0644));
        ASSERT_TRUE(run(write_file_atomic(target, "secret", c.mode)));
        EXPECT_EQ(mode_of(target), c.expected) << "umask " << c.umask;
        EXPECT_EQ(read(target), "secret");
    }
}

TEST_F(FilesTest, FailedRenameKeepsTheOldEntryAndLeavesTheNewBytesBeside) {
    // A non-empty directory cannot be renamed over, even by root.
    fs::path target = dir() / "target";
    // The entry inside is what makes the directory non-empty, and reading it back later proves
    // that the directory was not replaced.
    write(target / "inside", "kept");
    auto written = run(write_file_atomic(target, "new bytes"));
    ASSERT_FALSE(written);
    // The error names the path the caller asked for, not the temporary file that could not be
    // moved there.
    EXPECT_EQ(written.error().path, target);
    EXPECT_EQ(read(target / "inside"), "kept");
    auto names = names_in(dir());
    ASSERT_THAT(names, SizeIs(2));
    // The checks by index rely on names_in listing "target" ahead of the longer name that starts
    // with it.
    EXPECT_EQ(names[0], "target");
    // The temporary name is built from the target's name and the process id. What follows the last
    // dot is left open here, so only the start is compared.
    EXPECT_THAT(names[1], StartsWith(fmt::format("target.tmp.{}.", ::getpid())));
    EXPECT_EQ(read(dir() / names[1]), "new bytes");
}

TEST_F(FilesTest, FailedWriteLeavesNothingBehind) {
    // The parent chain cannot be made: a file is in the way.
    write(dir() / "blocker", "x");
    // "blocker" is a regular file, so "blocker/sub" cannot be created and the call fails before
    // there is a folder to hold a temporary file.
    auto written = run(write_file_atomic(dir() / "blocker" / "sub" / "f.json", "x"));
    ASSERT_FALSE(written);
    // The reported path is the folder that could not be made, not the file that was to go into it.
    EXPECT_EQ(written.error().path, dir() / "blocker" / "sub");
    EXPECT_THAT(names_in(dir()), ElementsAre("blocker"));
}

// ---------------------------------------------------------------------------
// Corrupt files

TEST_F(FilesTest, BackupCorruptFileMovesItAsideWithTheTimeInSeconds) {
    auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    fs::path settings = dir() / "settings.json";
    write(settings, "{broken");
    // The clock is read on both sides of the call, so the stamp can be checked as a range. An
    // exact comparison would fail whenever a second boundary falls in between.
    auto before = seconds();
    auto backup = run(backup_corrupt_file(settings));
    auto after = seconds();
    ASSERT_TRUE(backup);
    // Two layers: the result says whether the call worked, the optional inside it whether there
    // was a file to move.
    ASSERT_TRUE(*backup);
    EXPECT_EQ((*backup)->parent_path(), dir());
    std::string name = (*backup)->filename().string();
    ASSERT_THAT(name, StartsWith("settings.json.corrupt-"));
    // Cuts off the fixed prefix and reads the rest as whole seconds since the epoch. This first
    // backup finds its name free, so no counter follows the stamp.
    auto stamp = std::stoll(name.substr(std::string("settings.json.corrupt-").size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(read(**backup), "{broken");
    EXPECT_FALSE(fs::exists(settings));

    // A file that does not exist is not an error: the call succeeds with an empty optional and
    // creates nothing.
    auto missing = run(backup_corrupt_file(dir() / "missing.json"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_THAT(names_in(dir()), ElementsAre(name));
}

TEST_F(FilesTest, BackupsOfAFileDamagedAgainWithinOneSecondAreAllKept) {
    fs::path settings = dir() / "settings.json";
    std::vector<fs::path> backups;
    for (int i = 0; i < 4; ++i) {
        // The doubled brace is fmt's escape for a single one, so the texts run from "{broken 0" to
        // "{broken 3" and each backup can be told from the others.
        write(settings, fmt::format("{{broken {}", i));
        auto backup = run(backup_corrupt_file(settings));
        ASSERT_TRUE(backup) << backup.error().message();
        ASSERT_TRUE(*backup);
        backups.push_back(**backup);
    }
    // The same second for all four unless the clock ticked in between.
    const auto first = backups[0].filename().string();
    // The last name ends in "-4" after the first stamp only if all four backups fell into the same
    // second. The first has no counter and the second gets "-2". If the clock ticked, the names
    // are not compared, but the contents and the count of four still are.
    if (backups[3].filename().string() == first + "-4") {
        EXPECT_EQ(backups[1].filename().string(), first + "-2");
        EXPECT_EQ(backups[2].filename().string(), first + "-3");
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read(backups[i]), fmt::format("{{broken {}", i)) << backups[i];
    }
    EXPECT_THAT(names_in(dir()), SizeIs(4));
}

TEST_F(FilesTest, BackupSkipsANameTakenByAFolderOrALink) {
    fs::path settings = dir() / "settings.json";
    write(settings, "{old");
    auto first = run(backup_corrupt_file(settings));
    ASSERT_TRUE(first && *first);
    // Whatever stands at the next names stays as it is.
    fs::path taken = **first;
    // Frees the first backup's name while keeping its content, so that the test can put a folder
    // at that name and a link at the "-2" name after it.
    fs::rename(taken, dir() / "kept");
    fs::create_directory(taken);
    // The link leads to an existing file, so a backup that wrote through it would change "kept",
    // and one renamed over it would destroy the link. The checks at the end cover both.
    fs::create_symlink(dir() / "kept", fs::path(taken.native() + "-2"));
    write(settings, "{new");
    auto second = run(backup_corrupt_file(settings));
    ASSERT_TRUE(second && *second);
    // Within the same second both names are taken and the backup has to go further. If the clock
    // has ticked, it gets a fresh stamp instead, so the test asks only for the content and not for
    // the name.
    EXPECT_EQ(read(**second), "{new");
    EXPECT_TRUE(fs::is_directory(taken));
    EXPECT_TRUE(fs::is_symlink(taken.native() + "-2"));
    EXPECT_EQ(read(dir() / "kept"), "{old");
}

// ---------------------------------------------------------------------------
// JSON files

TEST_F(FilesTest, ReadFileParsedByStateOfTheFile) {
    // Surrounding whitespace, an unknown key and keys in another order than the record's are all
    // accepted.
    write(dir() / "ok.json", " {\"b\":\"x\",\"extra\":[1],\"a\":7}\n");
    write(dir() / "dup.json", R"({"a":1,"a":2,"b":""})");
    write(dir() / "trailing.json", R"({"a":1,"b":""} x)");
    write(dir() / "missing-key.json", R"({"a":1})");

    auto ok = run(read_file_parsed<Doc>(dir() / "ok.json"));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, (Doc{7, "x"}));

    auto missing = run(read_file_parsed<Doc>(dir() / "missing.json"));
    ASSERT_FALSE(missing);
    // A missing file can be told from a damaged one through is_not_found(), even though the
    // message speaks of a failed read.
    EXPECT_TRUE(missing.error().is_not_found());
    EXPECT_THAT(missing.error().message(), StartsWith("failed to read JSON file from disk: "));

    struct Case {
        std::string file, message;
    };
    // Columns count from 1 and point at where the parser stopped: 10 is the closing quote of the
    // second "a", 16 is the stray x after the space, and 7 is the closing brace, where it is known
    // that b never came.
    std::vector<Case> cases = {
        {"dup.json",
         "failed to parse JSON file from disk: duplicate field `a` at line 1 column 10"},
        {"trailing.json",
         "failed to parse JSON file from disk: trailing characters at line 1 column 16"},
        {"missing-key.json",
         "failed to parse JSON file from disk: missing field `b` at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto r = run(read_file_parsed<Doc>(dir() / c.file));
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().kind, ReadFileParsedError::Kind::Json);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST_F(FilesTest, WriteFileJsonIsCompactAndReadsBack) {
    fs::path target = dir() / "x" / "doc.json";
    ASSERT_TRUE(run(write_file_json(target, Doc{3, "a b"})));
    EXPECT_EQ(read(target), R"({"a":3,"b":"a b"})");
    auto back = run(read_file_parsed<Doc>(target));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Doc{3, "a b"}));

    // A value that cannot be written leaves the old file alone.
    auto bad = run(write_file_json(target, json::Value(std::string("\xff"))));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, WriteFileJsonError::Kind::Json);
    EXPECT_THAT(bad.error().message(), StartsWith("failed to serialize JSON payload: "));
    EXPECT_EQ(read(target), R"({"a":3,"b":"a b"})");
    EXPECT_THAT(names_in(target.parent_path()), ElementsAre("doc.json"));
}

// ---------------------------------------------------------------------------
// Fetches and downloads against the loopback server

class NetTest : public FilesTest {
  protected:
    // Dereferences the parse result unchecked, so the path has to form a valid URL together with
    // the server's address.
    url::Url url(std::string_view path) const { return *url::parse(server.url(path)); }
    http::Client client() const { return *http::Client::create(); }

    // A member of the fixture, which googletest builds anew for each test, so routes and the
    // request count do not carry over from one test to the next.
    HttpServer server;
};

// Fills in the size alone. A value left as nullopt is not checked, and {} in the case tables below
// asks for no check at all.
ExpectedContent with_size(std::uint64_t size) {
    return ExpectedContent{size, std::nullopt};
}

ExpectedContent with_sha1(std::string sha1) {
    return ExpectedContent{std::nullopt, std::move(sha1)};
}

// The spacing and key order differ from the compact form {"a":1,"b":"x"}, so a helper that stored
// the parsed record anew instead of the received bytes would fail the comparison.
const std::string VALID_BODY = "{ \"b\" : \"x\",\n  \"a\": 1 }\n";  // stored as sent

TEST_F(NetTest, DownloadFileParsedStoresOnlyAValidBodyByteForByte) {
    server.route("GET", "/ok", ScriptedResponse::json(200, VALID_BODY));
    // The body would parse as a Doc, so only the status can make this case fail.
    server.route("GET", "/missing", ScriptedResponse::json(404, R"({"a":1,"b":""})"));
    server.route("GET", "/invalid", ScriptedResponse::json(200, R"({"a":1})"));
    server.route("GET", "/cut", [](const auto&) {
        auto r = ScriptedResponse::json(200, VALID_BODY);
        // The response breaks off after 5 bytes. That has to be reported as a failed transfer, not
        // as bad JSON.
        r.drop_after_bytes = 5;
        return r;
    });
    struct Case {
        std::string path;
        ExpectedContent expected;
        // nullopt marks a case that must succeed, and message_start is then not looked at.
        std::optional<DownloadFileParsedError::Kind> kind;
        std::string message_start;
    };
    const std::string right_sha1 = detail::sha1_hex(VALID_BODY);
    // The valid body is 24 bytes long, so an expected size of 3 is exceeded, while 25 is never
    // reached. The two give different messages under the same Mismatch kind.
    std::vector<Case> cases = {
        {"/missing",
         {},
         DownloadFileParsedError::Kind::Http,
         "network request failed while fetching JSON file: HTTP status client error (404 Not "
         "Found)"},
        {"/invalid",
         {},
         DownloadFileParsedError::Kind::Json,
         "failed to parse downloaded JSON: missing field `b`"},
        {"/cut",
         {},
         DownloadFileParsedError::Kind::Http,
         "network request failed while fetching JSON file: "},
        {"/ok", with_sha1(std::string(40, '0')), DownloadFileParsedError::Kind::Mismatch,
         "downloaded JSON does not match its expected size or SHA-1: expected SHA-1 0000"},
        {"/ok", with_size(3), DownloadFileParsedError::Kind::Mismatch,
         "downloaded JSON does not match its expected size or SHA-1: the body is longer than "
         "the expected 3 bytes"},
        {"/ok", with_size(VALID_BODY.size() + 1), DownloadFileParsedError::Kind::Mismatch,
         "downloaded JSON does not match its expected size or SHA-1: the body ended after"},
        {"/ok", {}, std::nullopt, ""},
        {"/ok", ExpectedContent{VALID_BODY.size(), right_sha1}, std::nullopt, ""},
        {"/ok", with_sha1(""), std::nullopt, ""},  // an empty digest cannot be checked
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a folder of its own that does not exist yet, so the folder's mere
        // presence shows whether anything was written.
        fs::path target = dir() / fmt::format("case{}", n++) / "doc.json";
        auto r = run(download_file_parsed<Doc>(client(), url(c.path), target, c.expected));
        if (c.kind) {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().kind, *c.kind) << r.error().debug();
            EXPECT_THAT(r.error().message(), StartsWith(c.message_start));
            // Even the parent folder must be missing after a failure, so it may be created only
            // once the body has been checked and parsed.
            EXPECT_FALSE(fs::exists(target.parent_path())) << "wrote something for " << c.path;
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, (Doc{1, "x"}));
            EXPECT_EQ(read(target), VALID_BODY);
            EXPECT_THAT(names_in(target.parent_path()), ElementsAre("doc.json"));
        }
    }
}

TEST_F(NetTest, FetchFileParsedChecksBeforeParsing) {
    server.route("GET", "/ok", ScriptedResponse::json(200, VALID_BODY));
    // The route answers 500, whatever its path suggests.
    server.route("GET", "/teapot", ScriptedResponse::text(500, "no"));

    auto ok = run(fetch_file_parsed<Doc>(client(), url("/ok")));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (Doc{1, "x"}));

    // The lambda is called on the spot and passes on a copy of the digest in capitals. Digests
    // must therefore be compared without regard to case.
    auto upper = run(fetch_file_parsed<Doc>(client(), url("/ok"), with_sha1([] {
                                                auto d = detail::sha1_hex(VALID_BODY);
                                                for (auto& ch : d)
                                                    ch = static_cast<char>(std::toupper(ch));
                                                return d;
                                            }())));
    EXPECT_TRUE(upper) << "a digest in capitals names the same bytes";

    auto wrong = run(fetch_file_parsed<Doc>(client(), url("/ok"), with_size(4)));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, FetchFileParsedError::Kind::Mismatch);

    auto failed = run(fetch_file_parsed<Doc>(client(), url("/teapot")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FetchFileParsedError::Kind::Http);
    // The source is a variant, and std::get throws if it holds another type than the one named, so
    // this also checks that the kind and the stored error agree.
    EXPECT_EQ(std::get<http::Error>(failed.error().source).status(), 500);

    // The client refuses the scheme itself, so a file URL cannot be used to read from the local
    // disk through a fetch.
    auto file_url = run(fetch_file_parsed<Doc>(client(), *url::parse("file:///etc/passwd")));
    ASSERT_FALSE(file_url);
    EXPECT_EQ(file_url.error().kind, FetchFileParsedError::Kind::Http);
    EXPECT_EQ(std::get<http::Error>(file_url.error().source).kind, http::Error::Kind::Scheme);
}

TEST_F(NetTest, DownloadFileReplacesTheTargetOnlyWithACompleteCheckedBody) {
    const std::uint64_t size = 300000;  // several pieces
    server.route("GET", "/big", [&](const auto&) {
        ScriptedResponse r;
        r.generated_size = size;
        return r;
    });
    server.route("GET", "/error", ScriptedResponse::text(500, "broken"));
    server.route("GET", "/reset", [&](const auto&) {
        ScriptedResponse r;
        r.generated_size = size;
        // The connection is reset after 1000 of the 300000 bytes, so the transfer fails once part
        // of the body may already have arrived.
        r.drop_after_bytes = 1000;
        r.reset = true;
        return r;
    });
    // The same pattern that the server generates for the route, so it gives both the expected
    // content and its digest.
    const std::string body = vantor::test::pattern_bytes(0, size);
    const std::string sha1 = detail::sha1_hex(body);

    struct Case {
        std::string path;
        ExpectedContent expected;
        std::optional<DownloadFileError::Kind> kind;
    };
    std::vector<Case> cases = {
        {"/error", {}, DownloadFileError::Kind::Http},
        {"/reset", {}, DownloadFileError::Kind::Http},
        {"/big", with_size(size - 1), DownloadFileError::Kind::Mismatch},
        {"/big", with_sha1(std::string(40, 'f')), DownloadFileError::Kind::Mismatch},
        {"/big", ExpectedContent{size, sha1}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path target = dir() / fmt::format("case{}", n++) / "file.bin";
        // Unlike in the parsed downloads above, the target already exists, and a failed case must
        // leave "old" in it.
        write(target, "old");
        auto r = run(download_file(client(), url(c.path), target, c.expected));
        if (c.kind) {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().kind, *c.kind) << r.error().debug();
            EXPECT_EQ(read(target), "old");
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(read(target), body);
        }
        EXPECT_THAT(names_in(target.parent_path()), ElementsAre("file.bin")) << c.path;
    }

    // A task of the download check carries what its body must hold.
    DownloadTask task{url("/big"), dir() / "task" / "file.bin", size, sha1};
    ASSERT_TRUE(run(download_file(client(), task)));
    EXPECT_EQ(read(task.path), body);
    // Only the digest changes, so the same bytes are now refused, and the file from the first run
    // must survive the second.
    task.sha1 = std::string(40, '0');
    auto refused = run(download_file(client(), task));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DownloadFileError::Kind::Mismatch);
    EXPECT_EQ(read(task.path), body);

    // A directory at the target stays, and no temporary file is left.
    fs::path tree = dir() / "tree";
    write(tree / "inside", "kept");
    // The body arrives in full and nothing is expected of it, so what fails is the step of putting
    // it in place. The kind is therefore Io and not Http.
    auto r = run(download_file(client(), url("/big"), tree));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DownloadFileError::Kind::Io);
    EXPECT_THAT(r.error().message(), StartsWith("file I/O failed while downloading file: "));
    EXPECT_EQ(read(tree / "inside"), "kept");
    EXPECT_THAT(names_in(dir()), ::testing::Contains("tree"));
    // The temporary file would stand beside "tree", directly in dir(). Here it must be gone after
    // the failure, whereas write_file_atomic keeps its own when the rename fails.
    for (const auto& name : names_in(dir())) {
        EXPECT_THAT(name, ::testing::Not(HasSubstr(".tmp.")));
    }
}

TEST_F(NetTest, LargeBodiesAreCheckedWholeAndStopAsSoonAsTheyRunLong) {
    // Larger than what one call on the blocking pool writes, in batches large
    // enough to be hashed beside their writes.
    const std::uint64_t size = 24ull * 1024 * 1024 + 3;
    const std::string body = vantor::test::files::serve_generated(server, "/big", size);
    const std::string sha1 = detail::sha1_hex(body);
    const std::uint64_t ten_mib = 10ull * 1024 * 1024;

    struct Case {
        ExpectedContent expected;
        // nullopt means that the download must succeed; otherwise this is the exact reason for the
        // refusal.
        std::optional<ContentMismatch::Kind> mismatch;
    };
    const std::vector<Case> cases = {
        {ExpectedContent{size, sha1}, std::nullopt},
        {with_sha1(sha1), std::nullopt},
        {ExpectedContent{size, std::string(40, 'f')}, ContentMismatch::Kind::Sha1},
        {ExpectedContent{size + 1, sha1}, ContentMismatch::Kind::Short},
        {with_size(ten_mib), ContentMismatch::Kind::Long},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path target = dir() / fmt::format("case{}", n++) / "file.bin";
        write(target, "old");
        auto r = run(download_file(client(), url("/big"), target, c.expected));
        if (!c.mismatch) {
            ASSERT_TRUE(r) << r.error().message();
            // Compared inside EXPECT_TRUE so that a failure does not print two strings of 24 MiB.
            EXPECT_TRUE(read(target) == body) << "the stored body differs";
        } else {
            ASSERT_FALSE(r);
            ASSERT_EQ(r.error().kind, DownloadFileError::Kind::Mismatch) << r.error().debug();
            EXPECT_EQ(std::get<ContentMismatch>(r.error().source).kind, *c.mismatch)
                << r.error().debug();
            EXPECT_EQ(read(target), "old");
        }
        EXPECT_THAT(names_in(target.parent_path()), ElementsAre("file.bin"));
    }
    // A body that runs long stops within a batch of the expected size.
    fs::path target = dir() / "long" / "file.bin";
    auto r = run(download_file(client(), url("/big"), target, with_size(ten_mib)));
    ASSERT_FALSE(r);
    // The count must lie above 10485760, as a body is too long only once an extra byte has come,
    // and at most at 12582912. That is less than half of the body, so reading it to the end before
    // refusing would fail here.
    EXPECT_GT(std::get<ContentMismatch>(r.error().source).sizes()->actual, ten_mib);
    EXPECT_LE(std::get<ContentMismatch>(r.error().source).sizes()->actual,
              ten_mib + 2 * 1024 * 1024);
}

// The read-or-download flow: the download check decides, the file on disk is
// read as it is, and only a checked, parsing body is stored.
TEST_F(NetTest, ReadOrDownloadParsedReadsAFileInOrderAndStoresOnlyACheckedDownload) {
    server.route("GET", "/doc", ScriptedResponse::json(200, VALID_BODY));
    const std::string right_sha1 = detail::sha1_hex(VALID_BODY);
    const fs::path target = dir() / "docs" / "doc.json";
    // Builds a task for the same target each time and varies only the digest and the path. The
    // steps below build on one another: each starts from the file that the one before it left.
    auto check = [&](std::string sha1, std::string path = "/doc") {
        return CheckTask{url(path), std::move(sha1), target, std::nullopt};
    };

    // Missing: downloaded, stored byte for byte.
    auto fetched = run(read_or_download_parsed<Doc>(client(), check(right_sha1)));
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(*fetched, (Doc{1, "x"}));
    EXPECT_EQ(read(target), VALID_BODY);
    EXPECT_EQ(server.request_count(), 1u);

    // In order: read from disk, no request.
    auto stored = run(read_or_download_parsed<Doc>(client(), check(right_sha1, "/gone")));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, (Doc{1, "x"}));
    EXPECT_EQ(server.request_count(), 1u);

    // In order but not a document: the read fails, nothing is fetched.
    write(target, "[]");
    auto unreadable =
        run(read_or_download_parsed<Doc>(client(), check(detail::sha1_hex("[]"), "/gone")));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ReadOrDownloadParsedError::Kind::Read);
    EXPECT_THAT(
        unreadable.error().message(),
        StartsWith("failed to read local JSON file: failed to parse JSON file from disk: "));
    EXPECT_EQ(server.request_count(), 1u);

    // Changed on disk, and the server's bytes are not the promised ones:
    // refused, the file on disk stays.
    auto refused = run(read_or_download_parsed<Doc>(client(), check(std::string(40, '0'))));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ReadOrDownloadParsedError::Kind::Download);
    EXPECT_THAT(refused.error().message(),
                StartsWith("failed to download JSON file: downloaded JSON does not match its "
                           "expected size or SHA-1: "));
    EXPECT_EQ(read(target), "[]");
    EXPECT_THAT(names_in(target.parent_path()), ElementsAre("doc.json"));
}

}  // namespace
}  // namespace utils::files
