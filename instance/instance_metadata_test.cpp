#include "instance/instance_metadata.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "instance/json_cases_test.hpp"
#include "testing/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace instance::instance_metadata {
namespace {

using testing_json::check_cases;

const std::string REQUIRED =
    R"("mod_sync":{"mode":"delta"},"resource_sync":"on_update","overrides_applied":false)";

std::string authlib_text() {
    return *utils::json::to_string(default_authlib_injector_library());
}

// The compact form of the smallest document, with `id` as its id.
std::string smallest_written(const std::string& id = "") {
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
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += (i ? "," : "") + (i < 14 ? values[i] : std::string("1"));
    }
    return out + "]";
}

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
        R"("default_xmx":"4G","versions":[{"id":"1.20.1"}],"overrides_applied":true})";
    check_cases<InstanceMetadata>({
        {input,
         R"({"id":"pack","display_name":{"en":"Pack","ru":"Сборка"},"auth_backend":{"type":"offline"},)"
         R"("content_rules":[{"path":"options.txt","apply_on":"update","type":"file","object":null,"overwrite":true}],)"
         R"("mod_entries":[{"mod_id":"m","object":{"path":"mods/m.jar","sha1":"ab","size":1,"url":"https://h/m.jar"}}],)"
         R"("mod_sync":{"mode":"delta","required":[],"blocked":[],"optional_sets":[]},"resource_sync":"always_fast",)"
         R"("resources_url_base":"http://assets.example/","extra_forge_libs":[],"authlib_injector":)" +
             authlib_text() +
             R"(,"java_runtimes":[{"name":"j","version":"17","os":"macos","arch":"x64","archive_type":"zip","url":"https://h/j.zip"}],)"
             R"("default_xmx":"4G","versions":[{"id":"1.20.1"}],"overrides_applied":true})"},
    });
}

TEST(InstanceMetadataJson, EscapesOnlyWhatJsonNeeds) {
    auto doc =
        InstanceMetadata::deserialize("{" + REQUIRED + R"(,"id":"a\nb\tc\u0001/é\"\\\u007f"})");
    ASSERT_TRUE(doc) << doc.error().text();
    auto written = doc->serialize();
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->starts_with(R"({"id":"a\nb\tc\u0001/é\"\\)"
                                     "\x7F"
                                     R"(","display_name")"))
        << *written;
}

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
    auto fifteen = InstanceMetadata::deserialize(positional(15));
    ASSERT_FALSE(fifteen);
    EXPECT_EQ(fifteen.error().message, "trailing characters");
}

TEST(InstanceMetadataJson, ErrorsNameTheirPosition) {
    auto doc = InstanceMetadata::deserialize("{\n  \"mod_sync\": {\"mode\": \"delta\"}\n}");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text(), "missing field `resource_sync` at line 3 column 1");
}

TEST(InstanceMetadataJson, RefusesDeepNesting) {
    std::string deep = "{" + REQUIRED + R"(,"unknown":)";
    deep += std::string(127, '[') + std::string(127, ']') + "}";
    auto doc = InstanceMetadata::deserialize(deep);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, "recursion limit exceeded");
}

TEST(InstanceMetadataJson, RefusesPathsThatLeaveTheGameDirectory) {
    const std::string object_at = R"({"sha1":"ab","size":1,"url":"https://h/x","path":)";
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
        EXPECT_TRUE(
            doc.error().message.ends_with(", expected a relative path inside the game directory"))
            << doc.error().message;
    }
}

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MetaFileTest : public ::testing::Test {
  protected:
    InstanceDirFS pack() const { return {dir.path(), "instances/pack"}; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(pack().instance_dir())) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

    testing::TemporaryDir dir;
    utils::runtime::Runtime rt{2};
};

TEST_F(MetaFileTest, SavedDocumentReadsBackEqualAndByteIdentical) {
    auto doc = InstanceMetadata::deserialize(
        R"({"id":"pack","display_name":{"ru":"Сборка","en":"Pack"},"content_rules":[{"path":"config","type":"directory"}],)" +
        REQUIRED + R"(,"default_xmx":"6G"})");
    ASSERT_TRUE(doc) << doc.error().text();
    auto saved = rt.block_on(doc->save(pack()));
    ASSERT_TRUE(saved) << saved.error().message();
    const std::string bytes = read_text(pack().meta_path());
    EXPECT_EQ(bytes, *doc->serialize());

    auto read = rt.block_on(InstanceMetadata::read_local(pack()));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, *doc);
    ASSERT_TRUE(rt.block_on(read->save(pack())));
    EXPECT_EQ(read_text(pack().meta_path()), bytes);
    EXPECT_EQ(files(), std::vector<std::string>{"meta.json"});
}

TEST_F(MetaFileTest, ReadFailuresAreReadFileParsed) {
    auto missing = rt.block_on(InstanceMetadata::read_local(pack()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstanceMetadataError::Kind::ReadFileParsed);
    EXPECT_TRUE(
        missing.error().message().starts_with("failed to read local JSON file: failed to read JSON "
                                              "file from disk: No such file or directory"))
        << missing.error().message();
    EXPECT_TRUE(missing.error().has_source());
    const auto& cause = std::get<file_io::ReadFileParsedError>(missing.error().source);
    EXPECT_EQ(cause.kind, file_io::ReadFileParsedError::Kind::Io);
    EXPECT_TRUE(cause.io.is_not_found());

    fs::create_directories(pack().instance_dir());
    std::ofstream(pack().meta_path()) << "{}";
    auto damaged = rt.block_on(InstanceMetadata::read_local(pack()));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message(),
              "failed to read local JSON file: failed to parse JSON file from disk: missing field "
              "`mod_sync` at line 1 column 2");
    // Reading never touches the file.
    EXPECT_EQ(read_text(pack().meta_path()), "{}");
    EXPECT_EQ(files(), std::vector<std::string>{"meta.json"});
}

TEST_F(MetaFileTest, SaveFailuresAreWriteFileJson) {
    auto doc = InstanceMetadata::deserialize("{" + REQUIRED + "}");
    ASSERT_TRUE(doc);
    fs::create_directories(pack().meta_path() / "in-the-way");
    auto blocked = rt.block_on(doc->save(pack()));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, InstanceMetadataError::Kind::WriteFileJson);
    EXPECT_TRUE(blocked.error().message().starts_with(
        "failed to write instance metadata JSON file: failed to write JSON file to disk: "));
    EXPECT_TRUE(fs::is_directory(pack().meta_path() / "in-the-way"));
    EXPECT_EQ(files(), std::vector<std::string>{"meta.json"});

    // Text that cannot be written as JSON fails before the disk is touched.
    fs::remove_all(pack().instance_dir());
    doc->id = "bad \xFF byte";
    auto unwritable = rt.block_on(doc->save(pack()));
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().message().starts_with(
        "failed to write instance metadata JSON file: failed to serialize JSON payload: "))
        << unwritable.error().message();
    EXPECT_FALSE(fs::exists(pack().instance_dir()));
}

TEST(InstanceMetadataError, MessagesSourcesAndDebugForms) {
    using E = InstanceMetadataError;
    const file_io::IoError io{std::make_error_code(std::errc::permission_denied), "/d/m"};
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
        {E::read_file_io(io), "io error: " + io.message(), true,
         "ReadFileIo(" + io.message() + ")"},
        {E::json({"trailing characters", utils::json::Position{1, 3}}),
         "failed to parse instance metadata JSON: trailing characters at line 1 column 3", true,
         "Json(trailing characters at line 1 column 3)"},
        {E::parse_url({utils::url::ParseError::Kind::RelativeUrlWithoutBase}),
         "failed to build asset object URL: relative URL without a base", true,
         "ParseUrl(relative URL without a base)"},
        {E::read_file_parsed({file_io::ReadFileParsedError::Kind::Io, io}),
         "failed to read local JSON file: failed to read JSON file from disk: " + io.message(),
         true, "ReadFileParsed(failed to read JSON file from disk: " + io.message() + ")"},
        {E::mod_sync({mod_sync::ModSyncError::Kind::OptionalModMissingFilename, {}, "shaders"}),
         "mod sync failed: optional mod entry has no jar filename: shaders", true,
         "ModSync(optional mod entry has no jar filename: shaders)"},
        {E::mod_sync({mod_sync::ModSyncError::Kind::EnumerateMods,
                      {utils::files::GetFilesInDirError::Kind::Io, io}}),
         "mod sync failed: failed to enumerate mod files: failed to get files in dir: " +
             io.message(),
         true,
         "ModSync(failed to enumerate mod files: failed to get files in dir: " + io.message() +
             ")"},
        {E::get_download_tasks(utils::files::GetDownloadTasksError::from_io(io)),
         "failed while checking local files for download: failed while reading local files for "
         "download checks: " +
             io.message(),
         true,
         "GetDownloadTasks(failed while reading local files for download checks: " + io.message() +
             ")"},
        {E::write_file_json({file_io::WriteFileJsonError::Kind::Io, io}),
         "failed to write instance metadata JSON file: failed to write JSON file to disk: " +
             io.message(),
         true, "WriteFileJson(failed to write JSON file to disk: " + io.message() + ")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.has_source(), c.has_source) << c.message;
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

}  // namespace
}  // namespace instance::instance_metadata
