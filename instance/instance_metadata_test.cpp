/*
 * Checks how InstanceMetadata is parsed from JSON, written back, saved, read and fetched, and how
 * its chain of version documents yields libraries, arguments, a Java version and an agent path.
 * The JSON tests pair an input text with the text it must be written as, or with an "error: "
 * text. The file tests drive the asynchronous calls to their end with block_on, inside a temporary
 * directory of their own, and the fetch tests add an HTTP server run by the test. The chain tests
 * build small documents in memory with version_with, lib and chain.
 */
#include "instance/instance_metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "instance/json_cases_test_support.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"

using auth::providers::AuthProviderConfig;
using instance::version_metadata::Library;
using instance::version_metadata::VersionMetadata;
using utils::paths::InstanceDirFS;

namespace instance::instance_metadata {
namespace {

using vantor::test::json::check_cases;

// The three keys a document cannot do without, as bare members with no braces, so a test can put
// other keys before or after them. mod_sync carries just its mode, which leaves its three lists to
// be filled in by the parser.
const std::string REQUIRED =
    R"("mod_sync":{"mode":"delta"},"resource_sync":"on_update","overrides_applied":false)";

// Takes the text from the default library itself, so the expected documents follow when that
// default changes.
std::string authlib_text() {
    return *utils::json::to_string(authlib::default_authlib_injector_library());
}

// The compact form of the smallest document, with `id` as its id.
std::string smallest_written(const std::string& id = "") {
    // The keys stand in the order the writer emits them, since the comparison is on text. The id
    // is pasted in as it is, so it must need no JSON escaping.
    return R"({"id":")" + id +
           R"(","display_name":null,"auth_backend":null,"content_rules":[],"mod_entries":[],)"
           R"("mod_sync":{"mode":"delta","required":[],"blocked":[],"optional_sets":[]},)"
           R"("resource_sync":"on_update","resources_url_base":"https://resources.download.minecraft.net/",)"
           R"("extra_forge_libs":[],"authlib_injector":)" +
           authlib_text() +
           R"(,"java_runtimes":[],"default_xmx":null,"versions":[],"overrides_applied":false})";
}

// The positional form with `count` of the fourteen values.
std::string positional(std::size_t count) {
    // The order is that of the keys in smallest_written, with id at index 0 and overrides_applied
    // at index 13. A value at the wrong index would be read as another field.
    const std::string values[] = {R"("")",
                                  "null",
                                  "null",
                                  "[]",
                                  "[]",
                                  R"({"mode":"delta"})",
                                  R"("on_update")",
                                  R"("https://resources.download.minecraft.net/")",
                                  "[]",
                                  authlib_text(),
                                  "[]",
                                  "null",
                                  "[]",
                                  "false"};
    // A count of 0 gives "[]", 2 gives `["",null]`, and 15 gives the full form with one extra 1 at
    // its end.
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        // The bound is tested before the array is indexed, so a count above fourteen pads with "1"
        // and does not read past the end of values.
        out += (i ? "," : "") + (i < 14 ? values[i] : std::string("1"));
    }
    return out + "]";
}

// Three inputs must end in the same kind of output: absent keys, keys given as null, and the
// positional array. Because absent keys are written out with their defaults, a reader of the saved
// file finds the same set of keys each time.
TEST(InstanceMetadataJson, WritesEveryKeyOfTheSmallestDocument) {
    check_cases<InstanceMetadata>({
        {"{" + REQUIRED + "}", smallest_written()},
        // Keys in any order, unknown keys dropped, null for the optional texts.
        {R"({"overrides_applied":false,"comment":{"x":[1,2]},"resource_sync":"on_update",)"
         R"("display_name":null,"auth_backend":null,"default_xmx":null,"mod_sync":{"mode":"delta"},"id":"pack"})",
         smallest_written("pack")},
        {positional(14), smallest_written()},
    });
}

TEST(InstanceMetadataJson, WritesEachFieldInItsOwnForm) {
    const std::string input =
        R"({"id":"pack","display_name":{"ru":"Сборка","en":"Pack"},"auth_backend":{"type":"offline"},)"
        R"("content_rules":[{"type":"file","path":"options.txt"}],)"
        R"("mod_entries":[{"mod_id":"m","object":{"path":"mods/m.jar","sha1":"ab","size":1,"url":"https://H/m.jar"},"os":[]}],)"
        R"("mod_sync":{"mode":"delta"},"resource_sync":"always_fast","resources_url_base":"HTTP://Assets.Example",)"
        R"("java_runtimes":[["j","17","macos","x64","zip","https://h/j.zip"]],)"
        R"("default_xmx":"4G","versions":[{"libraries":[],"mainClass":"Main","id":"1.20.1"}],"overrides_applied":true})";
    check_cases<InstanceMetadata>({
        {input,
         R"({"id":"pack","display_name":{"en":"Pack","ru":"Сборка"},"auth_backend":{"type":"offline"},)"
         R"("content_rules":[{"path":"options.txt","apply_on":"update","type":"file","object":null,"overwrite":true}],)"
         R"("mod_entries":[{"mod_id":"m","object":{"path":"mods/m.jar","sha1":"ab","size":1,"url":"https://h/m.jar"}}],)"
         R"("mod_sync":{"mode":"delta","required":[],"blocked":[],"optional_sets":[]},"resource_sync":"always_fast",)"
         R"("resources_url_base":"http://assets.example/","extra_forge_libs":[],"authlib_injector":)" +
             authlib_text() +
             R"(,"java_runtimes":[{"name":"j","version":"17","os":"macos","arch":"x64","archive_type":"zip","url":"https://h/j.zip"}],)"
             R"("default_xmx":"4G","versions":[{"arguments":null,"assetIndex":null,"downloads":null,"id":"1.20.1",)"
             R"("javaVersion":null,"libraries":[],"mainClass":"Main","inheritsFrom":null,"minecraftArguments":null}],)"
             R"("overrides_applied":true})"},
    });
}

TEST(InstanceMetadataJson, EscapesOnlyWhatJsonNeeds) {
    // The id mixes characters that JSON must escape (newline, tab, U+0001, quote, backslash) with
    // ones it need not (slash, é, U+007F).
    auto doc =
        InstanceMetadata::deserialize("{" + REQUIRED + R"(,"id":"a\nb\tc\u0001/é\"\\\u007f"})");
    ASSERT_TRUE(doc) << doc.error().text();
    auto written = doc->serialize();
    ASSERT_TRUE(written);
    // The byte 0x7F needs an ordinary literal between the two raw ones, because a raw string would
    // keep the backslash and the letters as text. It is expected unescaped, as JSON requires
    // escapes only below U+0020 and for the quote and backslash.
    EXPECT_TRUE(written->starts_with(R"({"id":"a\nb\tc\u0001/é\"\\)"
                                     "\x7F"
                                     R"(","display_name")"))
        << *written;
}

// Each case pins which complaint wins. With several keys absent, the first in field order is
// named, so "{}" reports mod_sync. A null does not count as absent for a list or a text such as
// id. The second overrides_applied is refused as a duplicate although its value is also of the
// wrong type, so the key is judged before the value. Variant names are case-sensitive, and blank
// input fails like empty input.
TEST(InstanceMetadataJson, RefusesDocumentsWithoutTheirRequiredKeys) {
    check_cases<InstanceMetadata>({
        {"{}", "error: missing field `mod_sync`"},
        {R"({"mod_sync":{"mode":"delta"}})", "error: missing field `resource_sync`"},
        {R"({"mod_sync":{"mode":"delta"},"resource_sync":"always"})",
         "error: missing field `overrides_applied`"},
        {R"({"overrides_applied":true})", "error: missing field `mod_sync`"},
        {R"({"id":"a","id":"a",)" + REQUIRED + "}", "error: duplicate field `id`"},
        {"{" + REQUIRED + R"(,"content_rules":null})",
         "error: invalid type: null, expected a sequence"},
        {"{" + REQUIRED + R"(,"id":null})", "error: invalid type: null, expected a string"},
        {"{" + REQUIRED + R"(,"overrides_applied":null})",
         "error: duplicate field `overrides_applied`"},
        {R"({"mod_sync":{"mode":"delta"},"resource_sync":"Always","overrides_applied":true})",
         "error: unknown variant `Always`, expected one of `on_update`, `always`, `always_fast`"},
        {R"({"mod_sync":{"mode":"delta"},"resource_sync":"on_update","overrides_applied":"true"})",
         R"(error: invalid type: string "true", expected a boolean)"},
        {"{" + REQUIRED +
             R"(,"java_runtimes":[{"name":"j","version":"17","os":"macos","archive_type":"zip","url":"https://h/j.zip"}]})",
         "error: missing field `arch`"},
        {"{" + REQUIRED +
             R"(,"java_runtimes":[{"name":"j","version":"17","os":"macos","arch":"x64","archive_type":"zip","url":"j.zip"}]})",
         R"(error: relative URL without a base: "j.zip")"},
        {"{" + REQUIRED + R"(,"resources_url_base":"assets"})",
         R"(error: invalid value: string "assets", expected relative URL without a base)"},
        {"{" + REQUIRED + "} {" + REQUIRED + "}", "error: trailing characters"},
        {R"("pack")", R"(error: invalid type: string "pack", expected struct InstanceMetadata)"},
        {"", "error: EOF while parsing a value"},
        {" \n\t", "error: EOF while parsing a value"},
    });
}

// The reported number is the index of the first absent value that has no default in this form.
// With 0 to 5 values that is index 5, mod_sync; with 6 it is resource_sync. With 7 to 11 it is
// index 11, default_xmx, which may be left out of the object form but not here. With 12 or 13 it
// is overrides_applied at index 13.
TEST(InstanceMetadataJson, PositionalFormNeedsAllFourteenValues) {
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "5"}, {3, "5"}, {5, "5"}, {6, "6"}, {7, "11"}, {11, "11"}, {12, "13"}, {13, "13"},
    };
    for (const auto& [count, missing] : cases) {
        auto doc = InstanceMetadata::deserialize(positional(count));
        ASSERT_FALSE(doc) << count;
        EXPECT_EQ(doc.error().message, "invalid length " + missing +
                                           ", expected struct InstanceMetadata with 14 elements")
            << count;
    }
    // One value too many is a different error from one too few: the fourteen are read, and the
    // rest of the array counts as trailing characters.
    auto fifteen = InstanceMetadata::deserialize(positional(15));
    ASSERT_FALSE(fifteen);
    EXPECT_EQ(fifteen.error().message, "trailing characters");
}

// The position is that of the closing brace, the point where it becomes certain that the key will
// not come. Here the brace is the first character of the third line.
TEST(InstanceMetadataJson, ErrorsNameTheirPosition) {
    auto doc = InstanceMetadata::deserialize("{\n  \"mod_sync\": {\"mode\": \"delta\"}\n}");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text(), "missing field `resource_sync` at line 3 column 1");
}

TEST(InstanceMetadataJson, RefusesDeepNesting) {
    // The outer object and the 127 arrays make 128 levels. They sit under an unknown key, which
    // shows that the limit also holds for values that are skipped and not stored.
    std::string deep = "{" + REQUIRED + R"(,"unknown":)";
    deep += std::string(127, '[') + std::string(127, ']') + "}";
    auto doc = InstanceMetadata::deserialize(deep);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, "recursion limit exceeded");
}

TEST(InstanceMetadataJson, RefusesPathsThatLeaveTheGameDirectory) {
    // Left open after the path key, so each case below appends its own path and the closing brace.
    const std::string object_at = R"({"sha1":"ab","size":1,"url":"https://h/x","path":)";
    // The cases cover parent components, absolute paths and backslash separators, in rule paths,
    // in the objects listed by a directory rule, and in mod entries given as an object or as an
    // array. The doubled backslashes are JSON escapes, so the parser sees `config\..\..\x`. The
    // check belongs to parsing, so a caller gets an error and no document with such a path.
    const std::string hostile[] = {
        R"("content_rules":[{"path":"../../.ssh/authorized_keys","type":"file"}])",
        R"("content_rules":[{"path":"/etc/cron.d/x","type":"directory"}])",
        R"("content_rules":[{"path":"config\\..\\..\\x","type":"config_options","config_type":"json","options":[]}])",
        R"("content_rules":[{"path":"mods","type":"directory","objects":[)" + object_at +
            R"("mods/../../x.jar"}]}])",
        R"("mod_entries":[{"mod_id":"m","object":)" + object_at + R"("/tmp/m.jar"}}])",
        R"("mod_entries":[["m",)" + object_at + R"("..\\m.jar"}]])",
    };
    for (const auto& part : hostile) {
        auto doc = InstanceMetadata::deserialize("{" + REQUIRED + "," + part + "}");
        ASSERT_FALSE(doc) << part;
        // Only the end of the message is compared, since its start depends on the path refused.
        EXPECT_TRUE(
            doc.error().message.ends_with(", expected a relative path inside the game directory"))
            << doc.error().message;
    }
}

namespace fs = std::filesystem;

using vantor::test::read_text_file;
using vantor::test::write_text_file;

// Gives each test a fresh directory, because googletest builds a new fixture object per test. The
// runtime is declared after the directory and is therefore destroyed first, while the directory
// still exists.
class MetaFileTest : public ::testing::Test {
  protected:
    // Names the instance directory without creating it. Saving creates it when needed, while a
    // test that puts its own file there makes the directory first.
    InstanceDirFS pack() const { return {dir.path(), "instances/pack"}; }
    // Lists one level only and throws when the directory does not exist. The order of directory
    // entries is unspecified, so a comparison with more than one expected name would need sorting.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(pack().instance_dir())) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

    vantor::test::TemporaryDir dir;
    utils::runtime::Runtime rt{2};
};

TEST_F(MetaFileTest, SavedDocumentReadsBackEqualAndByteIdentical) {
    // The languages are given out of order and most keys are left out, so the equality below also
    // covers sorted and defaulted values.
    auto doc = InstanceMetadata::deserialize(
        R"({"id":"pack","display_name":{"ru":"Сборка","en":"Pack"},"content_rules":[{"path":"config","type":"directory"}],)" +
        REQUIRED + R"(,"default_xmx":"6G"})");
    ASSERT_TRUE(doc) << doc.error().text();
    auto saved = rt.block_on(doc->save(pack()));
    ASSERT_TRUE(saved) << saved.error().message();
    const std::string bytes = read_text_file(pack().meta_path());
    EXPECT_EQ(bytes, *doc->serialize());

    auto read = rt.block_on(InstanceMetadata::read_local(pack()));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, *doc);
    // Saving what was just read must give the same bytes. Otherwise the digest of the file would
    // change with each round trip, and a digest comparison such as the one in read_or_fetch would
    // stop matching.
    ASSERT_TRUE(rt.block_on(read->save(pack())));
    EXPECT_EQ(read_text_file(pack().meta_path()), bytes);
    // After two saves meta.json must stand alone, with no temporary file left beside it.
    EXPECT_EQ(files(), std::vector<std::string>{"meta.json"});
}

// An absent file and a damaged one share the outer kind, so a caller who must tell them apart has
// to look at the source. Each layer puts its own text before that of its cause, which is why the
// messages read from the general to the particular.
TEST_F(MetaFileTest, ReadFailuresAreReadFileParsed) {
    auto missing = rt.block_on(InstanceMetadata::read_local(pack()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstanceMetadataError::Kind::ReadFileParsed);
    EXPECT_TRUE(
        missing.error().message().starts_with("failed to read local JSON file: failed to read JSON "
                                              "file from disk: No such file or directory"))
        << missing.error().message();
    EXPECT_TRUE(missing.error().has_source());
    // The source is a variant, and std::get throws when it holds another type, so these two steps
    // also check how the errors are nested. is_not_found on the innermost one marks the absent
    // file.
    const auto& cause = std::get<utils::files::ReadFileParsedError>(missing.error().source);
    EXPECT_EQ(cause.kind, utils::files::ReadFileParsedError::Kind::Io);
    EXPECT_TRUE(std::get<utils::files::IoError>(cause.source).is_not_found());

    fs::create_directories(pack().instance_dir());
    write_text_file(pack().meta_path(), "{}");
    auto damaged = rt.block_on(InstanceMetadata::read_local(pack()));
    ASSERT_FALSE(damaged);
    // The syntax of "{}" is valid, so the failure comes from the missing key and is placed at the
    // closing brace, column 2.
    EXPECT_EQ(damaged.error().message(),
              "failed to read local JSON file: failed to parse JSON file from disk: missing field "
              "`mod_sync` at line 1 column 2");
    // Reading never touches the file.
    EXPECT_EQ(read_text_file(pack().meta_path()), "{}");
    EXPECT_EQ(files(), std::vector<std::string>{"meta.json"});
}

TEST_F(MetaFileTest, SaveFailuresAreWriteFileJson) {
    auto doc = InstanceMetadata::deserialize("{" + REQUIRED + "}");
    ASSERT_TRUE(doc);
    // A directory takes the name of the file to be written, which blocks the save even for a user
    // whom file permissions would not stop. Its child makes it non-empty, and the check at the end
    // of this part shows that the failed save did not clear it away.
    fs::create_directories(pack().meta_path() / "in-the-way");
    auto blocked = rt.block_on(doc->save(pack()));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, InstanceMetadataError::Kind::WriteFileJson);
    EXPECT_TRUE(blocked.error().message().starts_with(
        "failed to write instance metadata JSON file: failed to write JSON file to disk: "));
    EXPECT_TRUE(fs::is_directory(pack().meta_path() / "in-the-way"));

    // Text that cannot be written as JSON fails before the disk is touched.
    fs::remove_all(pack().instance_dir());
    // The byte 0xFF occurs in no valid UTF-8 text, so this id cannot be serialized. The instance
    // directory was removed just before, so if save created directories ahead of serializing, the
    // last check would find one.
    doc->id = "bad \xFF byte";
    auto unwritable = rt.block_on(doc->save(pack()));
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().message().starts_with(
        "failed to write instance metadata JSON file: failed to serialize JSON payload: "))
        << unwritable.error().message();
    EXPECT_FALSE(fs::exists(pack().instance_dir()));
}

class ReadOrFetchTest : public MetaFileTest {
  protected:
    // Makes a new client for each call and blocks until the result is there. The digest passed in
    // decides whether the stored file is enough or the server is asked, and it is also what the
    // fetched body is checked against.
    std::expected<InstanceMetadata, InstanceMetadataError> read_or_fetch(const std::string& sha1) {
        auto client = utils::http::Client::create();
        EXPECT_TRUE(client);
        return rt.block_on(InstanceMetadata::read_or_fetch(
            *client, *utils::url::parse(server.url("/meta.json")), sha1, pack()));
    }
    std::string sha1_of(const fs::path& path) {
        return *rt.block_on(utils::files::hash_file(path));
    }

    vantor::test::HttpServer server;
};

TEST_F(ReadOrFetchTest, KeepsTheStoredDocumentWhileItsDigestMatches) {
    auto stored = InstanceMetadata::deserialize(R"({"id":"stored",)" + REQUIRED + "}");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(rt.block_on(stored->save(pack())));
    auto got = read_or_fetch(sha1_of(pack().meta_path()));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->id, "stored");
    // The matching id alone would not prove where the document came from; the count of zero shows
    // that no request was made.
    EXPECT_EQ(server.request_count(), 0u);
}

// The stored text "stale" is not JSON. Its digest differs from the one asked for, so it leads to a
// fetch and not to a parse error.
TEST_F(ReadOrFetchTest, FetchesAndChecksThePublishedDocumentOtherwise) {
    const std::string published = R"({"id":"published",)" + REQUIRED + "}";
    server.route("GET", "/meta.json", vantor::test::ScriptedResponse::json(200, published));
    fs::create_directories(pack().instance_dir());
    write_text_file(pack().meta_path(), "stale");
    // The digest of the published bytes, written to a file of their own.
    write_text_file(dir.path() / "published", published);
    const std::string digest = sha1_of(dir.path() / "published");

    auto got = read_or_fetch(digest);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->id, "published");
    EXPECT_EQ(read_text_file(pack().meta_path()), "stale");  // nothing written

    // A text as long as a hexadecimal SHA-1 that fits neither the stored file nor the served body.
    // The stored file is passed over, the body is fetched, and its mismatch is reported as a fetch
    // failure.
    auto wrong = read_or_fetch(std::string(40, '0'));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, InstanceMetadataError::Kind::FetchFileParsed);
    EXPECT_TRUE(wrong.error().message().starts_with("failed to fetch instance metadata JSON: "))
        << wrong.error().message();

    // The earlier fetch stored nothing, so the local file is still stale and the server is asked
    // again even with the correct digest. A 404 ends in the same error kind as a wrong digest.
    server.route("GET", "/meta.json", vantor::test::ScriptedResponse::json(404, "{}"));
    auto missing = read_or_fetch(digest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstanceMetadataError::Kind::FetchFileParsed);
}

// Each row states three views of one error: the message, whether a cause is attached, and the
// debug form with the variant's name around its content. Errors that carry nothing or just a path
// have no source; those that wrap another error do, and their message ends with the text of that
// error.
TEST(InstanceMetadataError, MessagesSourcesAndDebugForms) {
    using E = InstanceMetadataError;
    // The system supplies the wording for this code, so the rows build their expected texts from
    // io.message() and io.debug() and do not spell it out.
    const utils::files::IoError io{std::make_error_code(std::errc::permission_denied), "/d/m"};
    struct ErrorCase {
        E error;
        std::string message;
        bool has_source;
        std::string debug;
    };
    const ErrorCase cases[] = {
        {E::missing_asset_index(), "Missing asset index", false, "MissingAssetIndex"},
        {E::missing_client_download(), "Missing client download", false, "MissingClientDownload"},
        {E::missing_version_metadata(), "Missing version metadata", false,
         "MissingVersionMetadata"},
        {E::missing_object("config/a.txt"), "missing object in include entry: config/a.txt", false,
         R"(MissingObject("config/a.txt"))"},
        {E::path_mismatch("./a//b"), "include entry and object paths do not match: ./a//b", false,
         R"(PathMismatch("./a//b"))"},
        {E::read_file_io(io), "io error: " + io.message(), true, "ReadFileIo(" + io.debug() + ")"},
        {E::json({"trailing characters", utils::json::Position{1, 3}}),
         "failed to parse instance metadata JSON: trailing characters at line 1 column 3", true,
         "Json(trailing characters at line 1 column 3)"},
        {E::parse_url({utils::url::ParseError::Kind::RelativeUrlWithoutBase}),
         "failed to build asset object URL: relative URL without a base", true,
         "ParseUrl(relative URL without a base)"},
        {E::read_file_parsed(utils::files::ReadFileParsedError::from_io(io)),
         "failed to read local JSON file: failed to read JSON file from disk: " + io.message(),
         true, "ReadFileParsed(" + utils::files::ReadFileParsedError::from_io(io).debug() + ")"},
        {E::mod_sync({mod_sync::ModSyncError::Kind::OptionalModMissingFilename, "shaders"}),
         "mod sync failed: optional mod entry has no jar filename: shaders", true,
         "ModSync(OptionalModMissingFilename(\"shaders\"))"},
        {E::mod_sync(
             {mod_sync::ModSyncError::Kind::EnumerateMods,
              utils::files::GetFilesInDirError{utils::files::GetFilesInDirError::Kind::Io, io}}),
         "mod sync failed: failed to enumerate mod files: failed to get files in dir: " +
             io.message(),
         true,
         "ModSync(EnumerateMods(" + utils::files::GetFilesInDirError{.io = io}.debug() + "))"},
        {E::unsafe_path({utils::paths::UnsafePathError::Kind::ParentComponent, "../x"}),
         R"(refused a path of the instance metadata: unsafe path "../x": it has a ".." component)",
         true, R"(UnsafePath(unsafe path "../x": it has a ".." component))"},
        {E::link_outside_game_dir("/g/mods/a.jar"),
         "refused a path below a symbolic link that leads outside the game directory: "
         "/g/mods/a.jar",
         false, R"(LinkOutsideGameDir("/g/mods/a.jar"))"},
        {E::get_download_tasks(utils::files::GetDownloadTasksError::from_io(io)),
         "failed while checking local files for download: failed while reading local files for "
         "download checks: " +
             io.message(),
         true,
         "GetDownloadTasks(" + utils::files::GetDownloadTasksError::from_io(io).debug() + ")"},
        {E::hash_struct(
             {utils::files::HashStructError::Kind::Serialize, {"bad text", std::nullopt}}),
         "failed to hash instance metadata for manifest: failed to serialize value for hashing: "
         "bad "
         "text",
         true,
         "HashStruct(" +
             utils::files::HashStructError{utils::files::HashStructError::Kind::Serialize,
                                           {"bad text", std::nullopt}}
                 .debug() +
             ")"},
        {E::write_file_json(utils::files::WriteFileJsonError::from_io(io)),
         "failed to write instance metadata JSON file: failed to write JSON file to disk: " +
             io.message(),
         true, "WriteFileJson(" + utils::files::WriteFileJsonError::from_io(io).debug() + ")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.has_source(), c.has_source) << c.message;
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// ---- the version chain ----

VersionMetadata version(const std::string& json) {
    // The checks here are EXPECT, because googletest's ASSERT macros need a function that returns
    // void. On a parse failure the test is marked failed and goes on with an empty document, so no
    // missing value is dereferenced.
    auto v = utils::json::from_str<VersionMetadata>(json);
    EXPECT_TRUE(v) << json << ": " << v.error().text();
    return v.value_or(VersionMetadata{});
}

// A version document with `libraries` (a JSON array's inside) and `rest`.
VersionMetadata version_with(const std::string& id, const std::string& libraries,
                             const std::string& rest = "") {
    // `rest` is either empty or begins with a comma, as it is pasted directly after the libraries
    // array. An id is pasted unescaped.
    return version(R"({"id":")" + id + R"(","mainClass":"Main","libraries":[)" + libraries + "]" +
                   rest + "}");
}

// The rest follows the closing quote of the name: lib("g:a:1", `,"rules":[]`) gives
// `{"name":"g:a:1","rules":[]}`.
std::string lib(const std::string& name, const std::string& rest = "") {
    return R"({"name":")" + name + "\"" + rest + "}";
}

// Order matters: the first document is the base and later ones are laid over it. overrides_applied
// is true by default here, so the built-in library overrides stay out of a test unless it passes
// false.
InstanceMetadata chain(std::vector<VersionMetadata> versions, bool overrides_applied = true) {
    InstanceMetadata m;
    m.versions = std::move(versions);
    m.overrides_applied = overrides_applied;
    return m;
}

// Keeps the order, so comparisons with a list of names check the sequence as well as the content.
std::vector<std::string> names(const std::vector<Library>& libraries) {
    std::vector<std::string> out;
    for (const auto& l : libraries) {
        out.push_back(l.name);
    }
    return out;
}

// The name is "osx", as in the os rules of version documents, and not the "macos" used for Java
// runtimes.
const rules::OsArch OSX{"osx", "x86_64"};
const rules::OsArch LINUX{"linux", "x86_64"};

// The third part is the version and leaves the key, while a classifier stays in it, so a natives
// jar does not compete with the main jar of the same library. Without a classifier the key keeps
// its last colon: "g:a:1.0" gives "g:a:", which differs from the key "g:a" of a name with no
// version. Names of fewer than three parts are the key as they stand, with an empty version.
TEST(LibraryKey, DropsTheVersionPart) {
    const std::pair<std::string, LibraryKey> cases[] = {
        {"g:a:1.0", {"g:a:", "1.0"}}, {"g:a:1.0:natives-macos", {"g:a:natives-macos", "1.0"}},
        {"g:a", {"g:a", ""}},         {"g:a:1:c:extra", {"g:a:c:extra:", "1"}},
        {"plain", {"plain", ""}},     {"", {"", ""}},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(library_key(name), key) << name;
    }
}

TEST(LibrariesWithOverrides, LaterDocumentsWinAndRulesFilter) {
    const auto game = version_with(
        "1.20.1",
        lib("com.example:shared:9.3") + "," + lib("com.example:game-only:1") + "," +
            lib("com.example:mac-only:1", R"(,"rules":[{"action":"allow","os":{"name":"osx"}}])") +
            "," + lib("com.example:nowhere:1", R"(,"rules":[])") + "," + lib("com.example:tool:2") +
            "," + lib("com.example:tool:2:natives-macos"));
    const auto loader = version_with(
        "loader",
        lib("com.example:shared:9.6") + "," +
            lib("com.example:tool:5", R"(,"rules":[{"action":"allow","os":{"name":"windows"}}])"));

    // shared:9.6 replaces 9.3 because its document comes later. tool:5 is for Windows only and is
    // filtered before it can displace tool:2, so a library is not lost to an override that does
    // not apply. An empty rules list allows no system, which removes "nowhere".
    EXPECT_EQ(names(chain({game, loader}).get_libraries_with_overrides(OSX)),
              (std::vector<std::string>{"com.example:shared:9.6", "com.example:game-only:1",
                                        "com.example:mac-only:1", "com.example:tool:2",
                                        "com.example:tool:2:natives-macos"}));
    // The other order keeps the other version.
    EXPECT_EQ(names(chain({loader, game}).get_libraries_with_overrides(LINUX)),
              (std::vector<std::string>{"com.example:shared:9.3", "com.example:game-only:1",
                                        "com.example:tool:2", "com.example:tool:2:natives-macos"}));
    // Two entries of one name and version are both kept.
    const auto twice = version_with("v", lib("g:a:1") + "," + lib("g:a:1") + "," + lib("g:a:2"));
    // Inside one document the first version of a key settles the matter, so g:a:2 is dropped
    // although it comes last. This is the reverse of the rule between documents.
    EXPECT_EQ(names(chain({twice}).get_libraries_with_overrides(OSX)),
              (std::vector<std::string>{"g:a:1", "g:a:1"}));
}

TEST(LibrariesWithOverrides, AppliesTheBuiltInOverridesUnlessAlreadyApplied) {
    const auto vanilla = version_with("1.20.1", lib("com.mojang:brigadier:1.0.18") + "," +
                                                    lib("org.lwjgl:lwjgl:3.2.2") + "," +
                                                    lib("org.lwjgl:lwjgl-glfw:3.2.2"));
    // Looks for single names, so the test holds when the built-in overrides gain other libraries.
    const auto contains = [](const std::vector<std::string>& v, const std::string& name) {
        return std::find(v.begin(), v.end(), name) != v.end();
    };

    const auto osx = names(chain({vanilla}, false).get_libraries_with_overrides(OSX));
    // Stops the test on an empty list, since front() on an empty vector is undefined behaviour.
    ASSERT_FALSE(osx.empty());
    EXPECT_EQ(osx.front(), "com.mojang:brigadier:1.0.18");
    EXPECT_FALSE(contains(osx, "org.lwjgl:lwjgl:3.2.2"));
    EXPECT_TRUE(contains(osx, "org.lwjgl:lwjgl:3.3.1"));
    EXPECT_TRUE(contains(osx, "org.lwjgl:lwjgl-glfw-natives-macos:3.3.1"));
    EXPECT_FALSE(contains(osx, "org.lwjgl:lwjgl-glfw-natives-linux:3.3.2-lwjgl.1"));
    EXPECT_FALSE(contains(osx, "org.lwjgl:lwjgl-glfw-natives-windows:3.3.1"));

    // The same input picks other natives on another system, here with a version of their own,
    // 3.3.2-lwjgl.1.
    const auto linux = names(chain({vanilla}, false).get_libraries_with_overrides(LINUX));
    EXPECT_TRUE(contains(linux, "org.lwjgl:lwjgl-glfw-natives-linux:3.3.2-lwjgl.1"));
    EXPECT_FALSE(contains(linux, "org.lwjgl:lwjgl-glfw-natives-macos:3.3.1"));

    // With the flag set, the libraries come back as stored, 3.2.2 included, because the document
    // is taken to hold its overrides already.
    EXPECT_EQ(names(chain({vanilla}, true).get_libraries_with_overrides(OSX)),
              (std::vector<std::string>{"com.mojang:brigadier:1.0.18", "org.lwjgl:lwjgl:3.2.2",
                                        "org.lwjgl:lwjgl-glfw:3.2.2"}));
}

// Starts with a comma to fit the `rest` of version_with. The ${...} placeholders are ordinary text
// at this stage and must come through get_arguments unreplaced.
const std::string MODERN_GAME =
    R"(,"arguments":{"game":["--username","${auth_player_name}"],"jvm":["-cp","${classpath}"]})";

TEST(ChainArguments, CombinesTheDocumentsInOrder) {
    const auto game = version_with("1.20.1", "", MODERN_GAME);
    const auto loader =
        version_with("fabric", "", R"(,"arguments":{"game":["--fabric"],"jvm":["-Dfabric=1"]})");
    // A document in the middle of the chain with no arguments of its own; it must add nothing and
    // cause no error.
    const auto silent = version_with("silent", "");

    auto both = chain({game, silent, loader}).get_arguments();
    ASSERT_TRUE(both) << both.error().message();
    EXPECT_EQ(
        *utils::json::to_string(*both),
        R"({"game":["--username","${auth_player_name}","--fabric"],"jvm":["-cp","${classpath}","-Dfabric=1"]})");

    // The old single-string form does not append. It discards the lists gathered from the game
    // document and brings the fixed legacy JVM arguments with it.
    const auto legacy =
        version_with("forge", "", R"(,"minecraftArguments":"--tweakClass  forge.Tweaker")");
    auto replaced = chain({game, legacy}).get_arguments();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, arguments::legacy_arguments("--tweakClass  forge.Tweaker"));
    // The double space must not produce an empty argument, so the text splits into two parts, not
    // three.
    ASSERT_EQ(replaced->game.size(), 2u);
    EXPECT_EQ(replaced->jvm, arguments::legacy_jvm_args());
}

// The two failures differ. With no versions at all the error stands alone, while a chain whose
// document has neither form of arguments wraps the cause from the version metadata.
TEST(ChainArguments, FailsWithoutVersionsOrArguments) {
    auto none = chain({}).get_arguments();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Missing version metadata");
    EXPECT_FALSE(none.error().has_source());

    auto bare = chain({version_with("1.0", "")}).get_arguments();
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind, InstanceMetadataError::Kind::VersionMetadata);
    EXPECT_EQ(bare.error().message(),
              "failed while processing version metadata: missing minecraft arguments for legacy "
              "version metadata");
    EXPECT_TRUE(bare.error().has_source());
}

// "8" is the answer both for an empty chain and for a first document that names no Java version. A
// later document is not consulted, so {without, with17} still gives "8".
TEST(ChainJavaVersion, ComesFromTheFirstDocumentOnly) {
    const auto with17 = version_with("a", "", R"(,"javaVersion":{"majorVersion":17})");
    const auto without = version_with("b", "");
    EXPECT_EQ(chain({}).get_java_version(), "8");
    EXPECT_EQ(chain({with17}).get_java_version(), "17");
    EXPECT_EQ(chain({without, with17}).get_java_version(), "8");
    EXPECT_EQ(chain({with17, without}).get_java_version(), "17");
}

// Three outcomes must be kept apart: a path when the provider needs the agent and a jar is known,
// an empty optional when there is none to use, and an error when the library cannot be turned into
// a path.
TEST(AuthlibInjectorPath, OnlyForProvidersThatUseTheAgent) {
    const fs::path data = "/data";
    const auto provider = [](const std::string& json) {
        return *utils::json::from_str<AuthProviderConfig>(json);
    };
    const auto elyby =
        provider(R"({"type":"ely.by","client_id":"id","client_secret":"s","launcher_name":"n"})");
    InstanceMetadata m = chain({});
    m.authlib_injector = authlib::default_authlib_injector_library();

    for (const char* none : {R"({"type":"offline"})", R"({"type":"microsoft"})"}) {
        auto path = m.authlib_injector_path(data, provider(none));
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, std::nullopt) << none;
    }
    auto path = m.authlib_injector_path(data, elyby);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, data / "libraries/moe/yushi/authlibinjector/1.2.8/authlibinjector-1.2.8.jar");

    // The provider still needs the agent, but the downloads entry is now present and empty. That
    // counts as having no jar, not as a failure.
    m.authlib_injector.downloads = version_metadata::LibraryDownloads{};
    auto no_jar = m.authlib_injector_path(data, elyby);
    ASSERT_TRUE(no_jar);
    EXPECT_EQ(*no_jar, std::nullopt);

    // This library has no downloads key, which leaves its name to build the path from. The group
    // part would climb out of the data directory, so the call must fail and return no path.
    m.authlib_injector = *utils::json::from_str<Library>(R"({"name":"../../escape:x:1"})");
    auto bad = m.authlib_injector_path(data, elyby);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, InstanceMetadataError::Kind::Library);
    EXPECT_TRUE(
        bad.error().message().starts_with("failed while processing version library metadata: "));
}

}  // namespace
}  // namespace instance::instance_metadata
