/*
 * Checks the way from a package query to an installed Java runtime: the metadata request,
 * streaming an archive to disk, its digest, unpacking, the move into the version folder and the
 * closing check of the reported version. Archives are built from small entry lists, written to a
 * temporary folder and either handed straight to the installer or served by a loopback HTTP
 * server. JavaInstallTest owns the data folder and the runtime that drives the coroutines, and
 * JavaDownloadTest adds the server. The address of the package service is shared state, so tests
 * that redirect it set it back. Failure cases look at the error kind and often at what stayed on
 * disk.
 */
#include "instance/java/download.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "build_config/java_endpoints.hpp"
#include "instance/java/download_detail.hpp"
#include "testing/archives.hpp"
#include "testing/fake_java.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/files/test_support.hpp"
#include "utils/net/http_test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using utils::java::JavaInstallation;
using utils::runtime::Task;

namespace utils::java_download {
namespace {

using namespace std::chrono_literals;
using vantor::test::HttpServer;
using vantor::test::ScriptedResponse;
using vantor::test::archives::TarEntry;
using vantor::test::archives::ZipEntry;
using vantor::test::files::names_in;
using vantor::test::files::RecordingTracker;
using Kind = JavaDownloadError::Kind;

// What a Java archive holds below its top folder.
struct RuntimeFiles {
    // Ends up in the version output next to the fake java, and this is the string the tests expect
    // an install to report.
    std::string version = "17.0.2";
    // Pasted between the top folder and "bin/java" as it is, so a value that is not empty has to
    // end with a slash.
    std::string home = "";  // "Contents/Home/" for the macOS layout
};

// With top "jdk-17" and the macOS home, java lands at "jdk-17/Contents/Home/bin/java" while
// readme.txt stays directly under "jdk-17". That file therefore tells whether the whole top folder
// or only the Java home was kept. The relative symlink is there to show that links survive the
// move into the version folder.
std::vector<TarEntry> runtime_tar(const std::string& top, const RuntimeFiles& files = {}) {
    auto home = top + "/" + files.home;
    return {
        {top + "/", "", TarEntry::Type::Directory, 0755},
        {home + "bin/java", vantor::test::fake_java_bytes(), TarEntry::Type::File, 0755},
        {home + "bin/java.stderr", vantor::test::java_version_output(files.version)},
        {home + "release", "JAVA_VERSION=\"" + files.version + "\"\n"},
        {home + "legal/java.base/LICENSE", "license"},
        {home + "legal/java.sql/LICENSE", "", TarEntry::Type::Symlink, 0777,
         "../java.base/LICENSE"},
        {top + "/readme.txt", "top-level file"},
    };
}

// Unlike the tar list, this one has no folder entries, so the unpacker has to create the parent
// folders itself. It has no symlink either, which is why the link check is limited to tar.gz.
std::vector<ZipEntry> runtime_zip(const std::string& top, const RuntimeFiles& files = {}) {
    auto home = top + "/" + files.home;
    ZipEntry java{home + "bin/java", vantor::test::fake_java_bytes()};
    // A Unix mode in full: 0100000 marks a regular file and 0755 makes it executable.
    java.unix_mode = 0100755;
    return {java,
            {home + "bin/java.stderr", vantor::test::java_version_output(files.version)},
            {top + "/readme.txt", "top-level file"}};
}

std::string read_bytes(const fs::path& path) {
    return vantor::test::read_text_file(path);
}

class JavaInstallTest : public ::testing::Test {
  protected:
    // Must be declared before `data`, which is built from its path. Members are destroyed in
    // reverse order, so the runtime is gone before this folder is.
    vantor::test::TemporaryDir dir_{"vantor-java"};
    fs::path data = dir_.path() / "data";
    runtime::Runtime runtime{4};

    // Blocks until the task has finished. Tasks may therefore hold references to locals of the
    // test, such as trackers and lambdas, as long as they are passed in here and not kept.
    template <class T>
    T run(Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    // Archives are written next to the data folder and not into it, so checks on `.tmp` and `java`
    // see only what the installer made.
    fs::path tar(const std::string& file, const std::vector<TarEntry>& entries) {
        auto path = dir_.path() / file;
        vantor::test::archives::write_tar_gz(path, entries);
        return path;
    }
    fs::path zip(const std::string& file, const std::vector<ZipEntry>& entries) {
        auto path = dir_.path() / file;
        vantor::test::archives::write_zip(path, entries);
        return path;
    }
    // Runs the install step without any network. The type and the name are separate arguments so
    // that a test can make them disagree, and the version names the folder below `data / "java"`.
    Result<JavaInstallation> install(const fs::path& archive, std::string type, std::string name,
                                     std::string version = "17") {
        return run(install_java_from_archive(archive, std::move(type), std::move(name),
                                             std::move(version), data));
    }
    fs::path java_dir(std::string_view version) const {
        return data / "java" / std::string(version);
    }
    // The staging folders and archives an install left in `.tmp`.
    std::vector<std::string> leftovers() const { return names_in(data / ".tmp"); }
};

// ---- The error ----

TEST(JavaDownloadError, EveryKindHasItsMessageAndDebugForm) {
    struct Case {
        JavaDownloadError error;
        std::string message;
        std::string debug;
    };
    // The HTTP row derives its expected texts from this same error, so it checks only what
    // JavaDownloadError puts around the cause.
    const auto status = vantor::test::http_error(http::Error::Kind::Status, 404, {}, "https://x/");
    // Kinds without a cause have fixed texts. The others append the cause's message after a colon
    // and wrap its debug form in the name of the kind. The code 5 in the I/O row is the Linux
    // value behind std::errc::io_error.
    const std::vector<Case> cases = {
        {JavaDownloadError::of(Kind::NoJavaVersionsAvailable), "no Java versions available",
         "NoJavaVersionsAvailable"},
        {JavaDownloadError::of(Kind::InvalidDownloadedJava),
         "downloaded Java installation did not pass validation", "InvalidDownloadedJava"},
        {JavaDownloadError::of(Kind::NoVersionsArray),
         "Java metadata response does not contain a versions array", "NoVersionsArray"},
        {JavaDownloadError::of(Kind::NoPackageName),
         "Java metadata response is missing package name", "NoPackageName"},
        {JavaDownloadError::of(Kind::NoDownloadURL),
         "Java metadata response is missing download URL", "NoDownloadURL"},
        {JavaDownloadError::of(Kind::NoFileNameInURL), "download URL does not contain a file name",
         "NoFileNameInURL"},
        {JavaDownloadError::of(Kind::NoFileExtensionInName),
         "archive name does not have the expected file extension", "NoFileExtensionInName"},
        {JavaDownloadError::http(status),
         "network request failed while downloading Java: " + status.message(),
         "Http(" + status.debug() + ")"},
        {JavaDownloadError::json(json::Error{"expected value", json::Position{1, 1}}),
         "failed to parse Java metadata JSON: expected value at line 1 column 1",
         "Json(Error { message: \"expected value\", position: 1:1 })"},
        {JavaDownloadError::url(url::ParseError{url::ParseError::Kind::EmptyHost}),
         "failed to parse Java download URL: empty host", "Url(ParseError(empty host))"},
        {JavaDownloadError::io(IoFailure{std::make_error_code(std::errc::io_error), "broken"}),
         "file I/O failed while downloading/installing Java: broken",
         "Io(IoFailure { code: 5, text: \"broken\" })"},
        {JavaDownloadError::extract(files::ExtractZipError{files::ExtractZipError::Kind::Zip, "x"}),
         "failed to extract Java archive: failed to read zip archive: x",
         "Extract(" + files::ExtractZipError{files::ExtractZipError::Kind::Zip, "x"}.debug() + ")"},
        {JavaDownloadError::checksum(ChecksumMismatch{"aa", "bb"}),
         "downloaded Java archive does not match its published checksum: expected SHA-256 aa, "
         "got bb",
         "Checksum(ChecksumMismatch { expected: \"aa\", actual: \"bb\" })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// ---- The package service ----

TEST(JavaPackageQuery, TheQueryTextIsFixedAndOnlyTheFirstPackageCounts) {
    // Compared as one whole string, so a changed order, a dropped parameter or a new one shows up
    // here.
    EXPECT_EQ(get_java_download_params_for_target("17", JAVA_DOWNLOAD_TARGETS[1]),
              "java_version=17&os=linux-glibc&arch=x64&archive_type=tar.gz&java_package_type=jre&"
              "javafx_bundled=false&latest=true&release_status=ga&include_fields=sha256_hash");
    // Ties this test to Linux on x64; elsewhere this expectation fails.
    EXPECT_EQ(current_platform(), (std::pair<std::string, std::string>{"linux", "x64"}));

    HttpServer server;
    auto base = server.url("/");
    // The service path starts with a slash of its own, so the one at the end of the base has to
    // go, or the joined address would hold two.
    base.pop_back();
    build_config::java_endpoints::set_azul_api_url(base);
    // Kept short because the stalled answer further down is meant to run into a timeout.
    auto client = http::Client::create(vantor::test::quick_client_options(500ms)).value();
    runtime::Runtime runtime(2);
    // Replaces the answer on the same route and then sends one query, so each call sees just the
    // answer it was given.
    auto query = [&](ScriptedResponse answer) {
        server.route("GET", "/metadata/v1/zulu/packages/", std::move(answer));
        return runtime.block_on(query_zulu_package(client, "21", JAVA_DOWNLOAD_TARGETS[1]));
    };
    // An empty optional stands for success. Comparing it with a Kind therefore also fails when a
    // query unexpectedly succeeds.
    auto kind_of = [&](ScriptedResponse answer) {
        auto result = query(std::move(answer));
        return result ? std::optional<Kind>() : std::optional(result.error().kind);
    };

    // An empty list is a valid answer, not an error: the result holds a value, and that value is
    // an empty optional. Callers have to test both layers.
    auto none = query(ScriptedResponse::json(200, "[]"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.query, get_java_download_params_for_target("21", JAVA_DOWNLOAD_TARGETS[1]));

    // The second package has no download URL and would be an error if it were read. The published
    // digest comes back in lower case, "ABCDEF" as "abcdef".
    auto found = query(ScriptedResponse::json(
        200, R"([{"name":"zulu21.tar.gz","download_url":"https://cdn.example/zulu21.tar.gz",)"
             R"("sha256_hash":"ABCDEF"},{"name":"later"}])"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->name, "zulu21.tar.gz");
    EXPECT_EQ((*found)->download_url.as_str(), "https://cdn.example/zulu21.tar.gz");
    EXPECT_EQ((*found)->sha256, "abcdef");

    // Whatever the status, the body decides.
    EXPECT_EQ(kind_of(ScriptedResponse::json(404, R"({"message":"not found"})")),
              Kind::NoVersionsArray);
    // A good status does not help a body that is not JSON; this is a parse error, unlike the JSON
    // object above, which parses but is no array.
    EXPECT_EQ(kind_of(ScriptedResponse::text(200, "<html>")), Kind::Json);
    // The second package is complete, yet the query fails: a broken first entry is not skipped in
    // favour of the next one.
    EXPECT_EQ(kind_of(ScriptedResponse::json(200, R"([{"download_url":"https://a/b"},)"
                                                  R"({"name":"n","download_url":"https://a/b"}])")),
              Kind::NoPackageName);
    // A name of the wrong type counts as a missing name.
    EXPECT_EQ(kind_of(ScriptedResponse::json(200, R"([{"name":5,"download_url":"https://a/b"}])")),
              Kind::NoPackageName);
    // An entry that is not even an object is reported the same way, because the name is the first
    // thing found missing.
    EXPECT_EQ(kind_of(ScriptedResponse::json(200, R"([7])")), Kind::NoPackageName);
    EXPECT_EQ(kind_of(ScriptedResponse::json(200, R"([{"name":"n"}])")), Kind::NoDownloadURL);
    // "zulu.tgz" has no scheme, so it does not parse as an absolute URL.
    EXPECT_EQ(kind_of(ScriptedResponse::json(200, R"([{"name":"n","download_url":"zulu.tgz"}])")),
              Kind::Url);
    // The headers arrive but the body does not, so the time limit has to cover reading the body as
    // well as waiting for the answer to begin.
    ScriptedResponse stalled = ScriptedResponse::json(200, "[]");
    stalled.stall_after_headers = true;
    auto slow = query(stalled);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, Kind::Http);
    EXPECT_TRUE(std::get<http::Error>(slow.error().source).is_timeout());

    // Nothing is expected to listen on port 1, so the connection itself fails. That gives the same
    // kind as the timeout, and only the source error tells the two apart.
    build_config::java_endpoints::set_azul_api_url("http://127.0.0.1:1");
    auto refused = runtime.block_on(query_zulu_package(client, "21", JAVA_DOWNLOAD_TARGETS[1]));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Http);
    // Drops the override, which would otherwise outlive this test and send later queries to a
    // server that is gone. The next line checks that the default is back.
    build_config::java_endpoints::set_azul_api_url(std::nullopt);
    EXPECT_EQ(build_config::java_endpoints::azul_api_url(), "https://api.azul.com");
}

// ---- Temporary archives and streaming ----

TEST_F(JavaInstallTest, EveryDownloadGetsAnArchiveNameOfItsOwn) {
    // Same arguments, different names: two downloads at the same time must not write into one
    // file. The call also creates the `.tmp` folder, since nothing in this test has made it
    // before.
    auto first = run(java_archive_download_path(data, "tar.gz"));
    auto second = run(java_archive_download_path(data, "tar.gz"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), data / ".tmp");
    EXPECT_TRUE(fs::is_directory(data / ".tmp"));
    EXPECT_TRUE(first->filename().string().starts_with("java_download."));
    EXPECT_TRUE(first->filename().string().ends_with(".tar.gz"));
    // The type becomes part of a file name, so separators, ".." and an empty type are refused.
    // Otherwise "../x" could lead to a path outside `.tmp`.
    for (std::string type : {"../x", "a/b", "..", "", "a\\b"}) {
        auto refused = run(java_archive_download_path(data, type));
        ASSERT_FALSE(refused) << type;
        EXPECT_EQ(refused.error().kind, Kind::Io) << type;
    }
}

TEST_F(JavaInstallTest, TheBodyIsStreamedIntoTheFileWithItsProgress) {
    HttpServer server;
    // This answer announces its length, 300000 bytes, which the tracker should receive before the
    // first byte is counted.
    ScriptedResponse sized;
    sized.generated_size = 300000;
    server.route("GET", "/sized", sized);
    // Chunked encoding carries no total length, so the tracker is expected to get 0 for it.
    ScriptedResponse unsized;
    unsized.chunks = {"abc", "defg"};
    unsized.chunked_encoding = true;
    server.route("GET", "/unsized", unsized);
    auto client = http::Client::create(vantor::test::quick_client_options(2s)).value();

    // The path is taken by value and so lives in the coroutine frame, while the tracker is only
    // referenced and has to outlive the task. The lambda itself must stay alive too, because its
    // captures are used after the first suspension.
    auto fetch = [&](std::string path, const RecordingTracker& tracker) -> Task<Result<void>> {
        auto response = co_await client.get(server.url(path));
        // EXPECT and not ASSERT, because ASSERT expands to a plain `return`, which a coroutine
        // does not allow.
        EXPECT_TRUE(response);
        co_return co_await write_response_to_file(*response, dir_.path() / path, tracker);
    };
    RecordingTracker sized_tracker;
    ASSERT_TRUE(run(fetch("sized", sized_tracker)));
    EXPECT_EQ(read_bytes(dir_.path() / "sized"), vantor::test::pattern_bytes(0, 300000));
    auto calls = sized_tracker.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "set_length(300000)");
    // How the body is split into pieces depends on the transfer, so the sum of the increments is
    // compared and not their number.
    std::uint64_t counted = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        ASSERT_TRUE(calls[i].starts_with("inc(")) << calls[i];
        // Skips the four characters of "inc(", and stoull stops at the closing bracket:
        // "inc(4096)" adds 4096.
        counted += std::stoull(calls[i].substr(4));
    }
    EXPECT_EQ(counted, 300000u);

    RecordingTracker unsized_tracker;
    ASSERT_TRUE(run(fetch("unsized", unsized_tracker)));
    EXPECT_EQ(read_bytes(dir_.path() / "unsized"), "abcdefg");
    EXPECT_EQ(unsized_tracker.calls().front(), "set_length(0)");

    // A folder where the file should go.
    fs::create_directories(dir_.path() / "taken");
    auto blocked = run(fetch("taken", unsized_tracker));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, Kind::Io);
}

// ---- Unpacking ----

TEST_F(JavaInstallTest, HostileTarEntriesRefuseTheWholeArchive) {
    // Each row holds an entry that would write outside the destination, point outside it, write
    // through a link or create something other than files, folders and links. One such entry is
    // enough to fail the whole unpacking.
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
    };
    const std::vector<Case> cases = {
        {"climbs out", {{"jdk/", "", TarEntry::Type::Directory}, {"jdk/../../evil", "x"}}},
        {"absolute", {{"/tmp/vantor-evil-absolute", "x"}}},
        {"links out", {{"jdk/lib", "", TarEntry::Type::Symlink, 0777, "../../.."}}},
        {"links to an absolute place", {{"jdk/etc", "", TarEntry::Type::Symlink, 0777, "/etc"}}},
        {"writes through a link",
         {{"jdk/real/", "", TarEntry::Type::Directory},
          {"jdk/lnk", "", TarEntry::Type::Symlink, 0777, "real"},
          {"jdk/lnk/file", "x"}}},
        {"hard link out", {{"jdk/passwd", "", TarEntry::Type::Hardlink, 0644, "../../etc/passwd"}}},
        {"hard link to an absolute place",
         {{"jdk/passwd", "", TarEntry::Type::Hardlink, 0644, "/etc/passwd"}}},
        {"a FIFO", {{"jdk/pipe", "", TarEntry::Type::Fifo}}},
    };
    for (const auto& c : cases) {
        // A new root for each case, so that nothing left by one case can be mistaken for the work
        // of another.
        vantor::test::TemporaryDir root;
        // Two levels deep, so that an escape still lands inside the temporary root and can be
        // seen. From a/b, "jdk/../../evil" climbs out of jdk to b and then to a, and would appear
        // as a/evil.
        auto destination = root.path() / "a" / "b";
        fs::create_directories(destination);
        auto archive = tar("hostile.tar.gz", c.entries);
        auto unpacked = detail::unpack_tar_gz(archive, destination);
        ASSERT_FALSE(unpacked) << c.name;
        EXPECT_FALSE(unpacked.error().text.empty()) << c.name;
        EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"a"}) << c.name;
        EXPECT_EQ(names_in(root.path() / "a"), std::vector<std::string>{"b"}) << c.name;
        // For the row that writes through a link: jdk/lnk points to jdk/real, which is harmless
        // alone, but following it would put the file into jdk/real.
        EXPECT_FALSE(fs::exists(destination / "jdk" / "real" / "file")) << c.name;
    }
    // An absolute name would bypass the temporary root altogether, so the folder listings above
    // cannot notice it.
    EXPECT_FALSE(fs::exists("/tmp/vantor-evil-absolute"));
}

TEST_F(JavaInstallTest, TarModesAreMaskedAndLinksInsideAreKept) {
    // The entries below start with "./", which must not show in the result, and bin and lib have
    // no entry of their own, so the unpacker has to create them.
    auto destination = dir_.path() / "out";
    fs::create_directories(destination);
    auto archive = tar("modes.tar.gz",
                       {
                           {"./", "", TarEntry::Type::Directory, 0755},
                           {"./jdk/", "", TarEntry::Type::Directory, 0555},
                           {"./jdk/bin/java", "x", TarEntry::Type::File, 04755},
                           {"./jdk/lib/tool", "y", TarEntry::Type::File, 02750},
                           {"./jdk/conf", "z", TarEntry::Type::File, 01644},
                           {"./jdk/lib/link", "", TarEntry::Type::Symlink, 0777, "../bin/java"},
                           {"./jdk/lib/hard", "", TarEntry::Type::Hardlink, 0755, "jdk/lib/tool"},
                       });
    auto unpacked = detail::unpack_tar_gz(archive, destination);
    ASSERT_TRUE(unpacked) << unpacked.error().text;
    // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison. With 0777 a
    // file left at 04755 would pass as 0755.
    auto mode = [](const fs::path& path) {
        return static_cast<unsigned>(fs::status(path).permissions()) & 07777;
    };
    EXPECT_EQ(mode(destination / "jdk" / "bin" / "java"), 0755u) << "no setuid";
    EXPECT_EQ(mode(destination / "jdk" / "lib" / "tool"), 0750u) << "no setgid";
    EXPECT_EQ(mode(destination / "jdk" / "conf"), 0644u) << "no sticky bit";
    // The archive says 0555. Adding the owner's write bit, 0200, gives 0755; without it an
    // ordinary user could not create files in the folder or clear it out later.
    EXPECT_EQ(mode(destination / "jdk"), 0755u) << "folders stay open to their owner";
    // The link's text is stored as the archive has it and is not resolved to a full path, so it
    // stays valid when the whole tree is moved.
    EXPECT_EQ(fs::read_symlink(destination / "jdk" / "lib" / "link"), "../bin/java");
    // A hard link's target counts from the root of the archive, "jdk/lib/tool", whereas a
    // symlink's target counts from the folder the link is in.
    EXPECT_EQ(read_bytes(destination / "jdk" / "lib" / "hard"), "y");

    auto garbage = dir_.path() / "garbage.tar.gz";
    vantor::test::write_text_file(garbage, "this is no archive");
    auto failed = detail::unpack_tar_gz(garbage, destination);
    ASSERT_FALSE(failed);
    // The message has to name the archive, or the reader of a log could not tell which file was
    // broken.
    EXPECT_NE(failed.error().text.find("garbage.tar.gz"), std::string::npos) << failed.error().text;
}

// ---- Installing ----

TEST_F(JavaInstallTest, ATopFolderBecomesTheVersionFolderAndIsValidated) {
    struct Case {
        std::string name;
        std::string type;
        bool mac;
    };
    const std::vector<Case> cases = {
        {"tar.gz", "tar.gz", false},
        {"tar.gz with Contents/Home", "tar.gz", true},
        {"zip", "zip", false},
        {"zip with Contents/Home", "zip", true},
    };
    // All cases install version 17 into the same data folder, so each one after the first also
    // replaces its predecessor. The readme.txt left by the plain layout has to disappear when the
    // macOS layout follows.
    for (const auto& c : cases) {
        // The archive's top folder is "jdk-17", which is also the name passed to install less its
        // extension. The installer finds the folder to move by that match.
        RuntimeFiles files{"17.0.2", c.mac ? "Contents/Home/" : ""};
        auto archive = c.type == "zip" ? zip("jdk-17.zip", runtime_zip("jdk-17", files))
                                       : tar("jdk-17.tar.gz", runtime_tar("jdk-17", files));
        auto installed = install(archive, c.type, "jdk-17." + c.type);
        ASSERT_TRUE(installed) << c.name << ": " << installed.error().message();
        EXPECT_EQ(installed->version, "17.0.2") << c.name;
        // The path is the same for both layouts, since "Contents/Home" is taken off on the way
        // into the version folder.
        EXPECT_EQ(installed->path, java_dir("17") / "bin" / "java") << c.name;
        // Of a macOS package only the Java home is kept.
        EXPECT_EQ(fs::exists(java_dir("17") / "readme.txt"), !c.mac) << c.name;
        // The top folder must be moved, not copied or unpacked in place, so its own name does not
        // turn up beside the versions.
        EXPECT_FALSE(fs::exists(data / "java" / "jdk-17")) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
        EXPECT_TRUE(fs::exists(archive)) << "the caller removes the archive";
        // Only the tar list contains a symlink. Its relative text has to survive both the
        // unpacking and the move.
        if (c.type == "tar.gz") {
            EXPECT_EQ(fs::read_symlink(java_dir("17") / "legal" / "java.sql" / "LICENSE"),
                      "../java.base/LICENSE")
                << c.name;
        }
    }
}

TEST_F(JavaInstallTest, AnInstallReplacesTheVersionAndLeavesOtherVersionsAlone) {
    auto old_runtime = tar("old.tar.gz", runtime_tar("old", {"17.0.1"}));
    ASSERT_TRUE(install(old_runtime, "tar.gz", "old.tar.gz"));
    // A file that no archive contains. It can vanish only if the old folder is replaced as a
    // whole.
    vantor::test::write_text_file(java_dir("17") / "stale.txt", "from the old runtime");
    auto other = tar("other.tar.gz", runtime_tar("other", {"21.0.1"}));
    ASSERT_TRUE(install(other, "tar.gz", "other.tar.gz", "21"));

    // An archive whose top folder is named like an installed version.
    auto named_21 = tar("21.tar.gz", runtime_tar("21", {"17.0.9"}));
    auto installed = install(named_21, "tar.gz", "21.tar.gz");
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->version, "17.0.9");
    EXPECT_FALSE(fs::exists(java_dir("17") / "stale.txt")) << "replaced, not merged";
    // Asks the runtime for its version instead of only looking for the file, because an
    // overwritten java would still exist but report 17.0.9.
    auto java21 = run(java::get_installation((java_dir("21") / "bin" / "java").string()));
    ASSERT_TRUE(java21);
    EXPECT_EQ(java21->version, "21.0.1");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(JavaInstallTest, ABrokenArchiveKeepsTheRuntimeThatWasThere) {
    // The runtime that has to outlast the failures below; its 17.0.1 differs from the default
    // 17.0.2 of the later archives, so the two cannot be confused.
    auto good = tar("good.tar.gz", runtime_tar("good", {"17.0.1"}));
    ASSERT_TRUE(install(good, "tar.gz", "good.tar.gz"));
    auto kind_of = [&](const fs::path& archive, std::string type, std::string name) {
        auto result = install(archive, std::move(type), std::move(name));
        return result ? std::optional<Kind>() : std::optional(result.error().kind);
    };

    // The top folder is not named after the archive.
    auto misnamed = tar("misnamed.tar.gz", runtime_tar("elsewhere"));
    EXPECT_EQ(kind_of(misnamed, "tar.gz", "misnamed.tar.gz"), Kind::Io);
    // The name has to end with "." and the type. The second name, "tar.gz", lacks the dot in front
    // and leaves nothing to name a folder with.
    EXPECT_EQ(kind_of(misnamed, "tar.gz", "misnamed.zip"), Kind::NoFileExtensionInName);
    EXPECT_EQ(kind_of(misnamed, "tar.gz", "tar.gz"), Kind::NoFileExtensionInName);
    // Less ".tar.gz" these names leave "..", "a/b" and ".". None of them is a plain folder name,
    // and ".." or "a/b" would lead the installer to another place.
    for (std::string name : {"...tar.gz", "a/b.tar.gz", "..tar.gz"}) {
        EXPECT_EQ(kind_of(misnamed, "tar.gz", name), Kind::Io) << name;
    }
    // The same bytes fail with a different kind for each type: the tar.gz path reports Io, the zip
    // path Extract.
    auto garbage = dir_.path() / "garbage";
    vantor::test::write_text_file(garbage, "<html>error page</html>");
    EXPECT_EQ(kind_of(garbage, "tar.gz", "jdk.tar.gz"), Kind::Io);
    EXPECT_EQ(kind_of(garbage, "zip", "jdk.zip"), Kind::Extract);

    auto kept = run(java::get_installation((java_dir("17") / "bin" / "java").string()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->version, "17.0.1");
    EXPECT_TRUE(leftovers().empty());
    // No half-finished folder such as "misnamed" or "jdk" may remain beside the version.
    EXPECT_EQ(names_in(data / "java"), std::vector<std::string>{"17"});

    // A runtime that does not report the version stays, but is no result.
    auto wrong = tar("wrong.tar.gz", runtime_tar("wrong", {"11.0.2"}));
    EXPECT_EQ(kind_of(wrong, "tar.gz", "wrong.tar.gz"), Kind::InvalidDownloadedJava);
    EXPECT_TRUE(fs::exists(java_dir("17") / "bin" / "java"));
    // An empty optional means success: a good archive can be installed over a runtime that failed
    // the check.
    EXPECT_EQ(kind_of(good, "tar.gz", "good.tar.gz"), std::nullopt);
    // The version becomes a folder name too, so it gets the same refusal as an archive name that
    // climbs.
    auto unsafe_version = install(good, "tar.gz", "good.tar.gz", "../17");
    ASSERT_FALSE(unsafe_version);
    EXPECT_EQ(unsafe_version.error().kind, Kind::Io);
}

// ---- Downloading ----

// A loopback package service and archive host.
class JavaDownloadTest : public JavaInstallTest {
  protected:
    // The server is a member and already exists when this body runs, so its address can be taken
    // here. The slash at the end goes because the service path brings its own.
    JavaDownloadTest() {
        auto base = server.url("/");
        base.pop_back();
        build_config::java_endpoints::set_azul_api_url(base);
    }
    // Runs before the server member is destroyed, so the shared address does not point at a dead
    // server at any time.
    ~JavaDownloadTest() override { build_config::java_endpoints::set_azul_api_url(std::nullopt); }

    // The service lists `name` at /archive with the archive's bytes.
    void serve(const fs::path& archive, const std::string& name,
               std::optional<std::string> sha256 = std::nullopt) {
        // Kept in the fixture so that a test can compare the announced length with the size of
        // what was served.
        bytes = read_bytes(archive);
        // Starts with a comma because it is spliced in behind the download URL. Without a digest
        // it is empty, so the field is absent altogether and not null.
        std::string hash = sha256 ? fmt::format(R"(,"sha256_hash":"{}")", *sha256) : "";
        server.route(
            "GET", PACKAGES,
            ScriptedResponse::json(200, fmt::format(R"([{{"name":"{}","download_url":"{}"{}}}])",
                                                    name, server.url("/archive"), hash)));
        server.route("GET", "/archive", ScriptedResponse::text(200, bytes, "application/gzip"));
    }
    std::size_t requests_to(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            // Adds 1 for each match and 0 otherwise. The query text is not part of `path`, so one
            // path covers a package query for any version.
            n += r.path == path;
        }
        return n;
    }
    // The unpack message is fixed here, and a test can look for it as the last call on the
    // tracker.
    Result<JavaInstallation> download(const RecordingTracker& tracker, std::string version = "17") {
        return run(download_java(client, std::move(version), data, tracker,
                                 std::optional<std::string>("Unpacking Java")));
    }

    inline static const std::string PACKAGES = "/metadata/v1/zulu/packages/";
    // Declared before the client, so the client is destroyed while the server still stands.
    HttpServer server;
    http::Client client = http::Client::create(vantor::test::quick_client_options(2s)).value();
    std::string bytes;
};

TEST_F(JavaDownloadTest, ThePackageIsDownloadedUnpackedAndValidated) {
    // The file is called zulu17.tar.gz, but its top folder follows the name the service lists. The
    // installer has to go by the listed name, since neither the file name nor the URL path
    // "/archive" fits.
    auto archive = tar("zulu17.tar.gz", runtime_tar("zulu17-linux_x64"));
    serve(archive, "zulu17-linux_x64.tar.gz", detail::sha256_hex(read_bytes(archive)));
    RecordingTracker tracker;
    auto installed = download(tracker);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->version, "17.0.2");
    EXPECT_EQ(installed->path, java_dir("17") / "bin" / "java");
    EXPECT_TRUE(leftovers().empty()) << "archive and staging removed";
    // Only the tar.gz row fits this platform: one query.
    EXPECT_EQ(requests_to(PACKAGES), 1u);

    // The order matters to a progress display: the size of the archive comes first, then the
    // increments, and after the download the length goes back to 0 before the unpack message is
    // shown.
    auto calls = tracker.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), fmt::format("set_length({})", bytes.size()));
    EXPECT_EQ(calls[calls.size() - 2], "set_length(0)");
    EXPECT_EQ(calls.back(), "set_message(Unpacking Java)");

    // Without an unpack message and with no progress at all it is the same.
    auto again = run(download_java(client, "17", data, progress::NoProgressBar{}, std::nullopt));
    ASSERT_TRUE(again) << again.error().message();
}

TEST_F(JavaDownloadTest, APackageWithoutADigestIsInstalledWithAWarning) {
    auto archive = tar("zulu17.tar.gz", runtime_tar("zulu17-linux_x64"));
    serve(archive, "zulu17-linux_x64.tar.gz");
    // Has to exist before the download starts, or the warning would be missed.
    vantor::test::LogCapture logs;
    RecordingTracker tracker;
    auto installed = download(tracker);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(logs.contains(
        "WARN utils::java_download - Java package zulu17-linux_x64.tar.gz has no sha256_hash"));

    serve(archive, "zulu17-linux_x64.tar.gz", detail::sha256_hex(read_bytes(archive)));
    // A new capture, since the first one already holds the warning and would make the negative
    // check fail.
    vantor::test::LogCapture verified;
    ASSERT_TRUE(download(tracker));
    EXPECT_FALSE(verified.contains("has no sha256_hash"));
}

TEST_F(JavaDownloadTest, WhatTheServiceOrTheArchiveHostGetWrongIsReported) {
    auto archive = tar("zulu17.tar.gz", runtime_tar("zulu17-linux_x64"));
    auto kind_of = [&] {
        // A new tracker for each attempt, so calls recorded by one failure do not mix with the
        // next.
        RecordingTracker tracker;
        auto result = download(tracker);
        return result ? std::optional<Kind>() : std::optional(result.error().kind);
    };

    server.route("GET", PACKAGES, ScriptedResponse::json(200, "[]"));
    EXPECT_EQ(kind_of(), Kind::NoJavaVersionsAvailable);
    // An answer that is no list of packages ends the attempt with its own error, whereas the empty
    // list above only means that there is nothing to install.
    server.route("GET", PACKAGES, ScriptedResponse::json(500, R"({"error":"x"})"));
    EXPECT_EQ(kind_of(), Kind::NoVersionsArray);

    // An install that fails gives way; with nothing left, nothing is available.
    serve(archive, "zulu17-linux_x64.zip");
    EXPECT_EQ(kind_of(), Kind::NoJavaVersionsAvailable);
    serve(archive, "zulu17-linux_x64.tar.gz");
    // Replaces the archive that serve() has just set up. No digest is published for it, so the
    // error page passes as a download and fails only at unpacking.
    server.route("GET", "/archive", ScriptedResponse::text(200, "<html>error</html>"));
    EXPECT_EQ(kind_of(), Kind::NoJavaVersionsAvailable);

    // A failed download ends it at once.
    server.route("GET", "/archive", ScriptedResponse::text(404, "missing"));
    EXPECT_EQ(kind_of(), Kind::Http);
    // Neither 4xx nor 5xx, yet still no archive: a status without a usable body has to count as a
    // failed download too.
    server.route("GET", "/archive", ScriptedResponse::text(304, ""));
    EXPECT_EQ(kind_of(), Kind::Http);
    // 64 hex digits are the right length for SHA-256, so the digest is well formed and simply not
    // that of the archive. A mismatch ends the attempt and does not give way to another package.
    serve(archive, "zulu17-linux_x64.tar.gz", std::string(64, '0'));
    EXPECT_EQ(kind_of(), Kind::Checksum);
    EXPECT_FALSE(fs::exists(java_dir("17")));

    // Archives come over https; plain http only from this machine.
    auto before = server.request_count();
    server.route(
        "GET", PACKAGES,
        ScriptedResponse::json(
            200, R"([{"name":"a.tar.gz","download_url":"http://example.invalid/a.tar.gz"}])"));
    EXPECT_EQ(kind_of(), Kind::Http);
    EXPECT_EQ(server.request_count(), before + 1) << "only the query was sent";
    EXPECT_TRUE(leftovers().empty());

    auto url = [](std::string_view text) { return url::parse(text).value(); };
    EXPECT_TRUE(detail::archive_url_allowed(url("https://cdn.azul.com/a.tar.gz")));
    EXPECT_TRUE(detail::archive_url_allowed(url("http://127.0.0.1:8080/a.tar.gz")));
    EXPECT_TRUE(detail::archive_url_allowed(url("http://localhost/a.tar.gz")));
    EXPECT_TRUE(detail::archive_url_allowed(url("http://[::1]/a.tar.gz")));
    EXPECT_FALSE(detail::archive_url_allowed(url("http://cdn.azul.com/a.tar.gz")));
    // The host starts with "127." but is a name, not an address, so comparing the beginning of the
    // text would not be enough.
    EXPECT_FALSE(detail::archive_url_allowed(url("http://127.example/a.tar.gz")));
    // A loopback host does not make up for the scheme; only https and http are accepted at all.
    EXPECT_FALSE(detail::archive_url_allowed(url("ftp://127.0.0.1/a.tar.gz")));
    EXPECT_FALSE(detail::archive_url_allowed(url("file:///tmp/a.tar.gz")));
}

// An archive as an instance's metadata lists it.
instance::java_runtime::JavaRuntime listed_archive(url::Url url, std::string archive_type,
                                                   std::string name) {
    return {
        .name = std::move(name), .archive_type = std::move(archive_type), .url = std::move(url)};
}

TEST_F(JavaDownloadTest, AListedArchiveIsInstalledWithoutTheService) {
    // The top folder "jdk-21" has to match the listed name "jdk-21.zip" less its extension, not
    // the file name runtime.zip.
    auto archive = zip("runtime.zip", runtime_zip("jdk-21", {"21.0.3"}));
    server.route("GET", "/runtime.zip", ScriptedResponse::text(200, read_bytes(archive)));
    auto listed =
        listed_archive(url::parse(server.url("/runtime.zip")).value(), "zip", "jdk-21.zip");
    RecordingTracker tracker;
    auto installed = run(download_java_from_runtime(client, listed, "21", data, tracker,
                                                    std::string("Распаковка Java")));
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->version, "21.0.3");
    EXPECT_EQ(requests_to(PACKAGES), 0u);
    // Text outside ASCII has to reach the tracker unchanged.
    EXPECT_EQ(tracker.calls().back(), "set_message(Распаковка Java)");

    // The install's own error comes back as it is.
    listed.name = "jdk-21.tar.gz";
    auto failed =
        run(download_java_from_runtime(client, listed, "21", data, tracker, std::string("x")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::NoFileExtensionInName);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(JavaDownloadTest, TwoInstallsOfOneVersionShareOneDownload) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto archive = tar("jdk.tar.gz", runtime_tar("jdk-17"));
    ScriptedResponse slow = ScriptedResponse::text(200, read_bytes(archive));
    // Holds the first download open long enough for the second install to begin. Without the delay
    // the first might be done before the two ever meet.
    slow.delay_before_headers = 300ms;
    server.route("GET", "/jdk.tar.gz", slow);
    auto listed =
        listed_archive(url::parse(server.url("/jdk.tar.gz")).value(), "tar.gz", "jdk-17.tar.gz");

    auto one = [&]() -> Task<Result<JavaInstallation>> {
        co_return co_await download_java_from_runtime(client, listed, "17", data,
                                                      progress::NoProgressBar{}, std::string("x"));
    };
    auto both = [&]() -> Task<std::tuple<Result<JavaInstallation>, Result<JavaInstallation>>> {
        // Asio's `&&` starts both tasks and waits for both. Errors travel as Result values and not
        // as exceptions, so a failure of one would not cancel the other.
        co_return co_await (one() && one());
    };
    auto [first, second] = run(both());
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(first->path, second->path);
    // The proof of sharing: both installs succeed with the same path, but the archive was fetched
    // once.
    EXPECT_EQ(requests_to("/jdk.tar.gz"), 1u);
    EXPECT_EQ(names_in(data / "java"), std::vector<std::string>{"17"});
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace utils::java_download
