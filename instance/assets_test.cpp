#include "instance/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "instance/loopback_test_support.hpp"

namespace instance::assets {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using utils::files::CheckTask;
using vantor::test::ScriptedResponse;

const std::string HASH_A = "ab0123456789abcdef0123456789abcdef012345";
const std::string HASH_B = "cd0123456789abcdef0123456789abcdef012345";

utils::url::Url url(std::string_view text) {
    return *utils::url::parse(text);
}
utils::paths::ResourcesUrlBase resources(std::string_view text) {
    return {url(text)};
}

AssetsMetadata read_index(const std::string& json) {
    auto index = json::from_str<AssetsMetadata>(json);
    EXPECT_TRUE(index) << index.error().text();
    return index ? *index : AssetsMetadata{};
}

std::vector<CheckTask> sorted(std::vector<CheckTask> tasks) {
    std::sort(tasks.begin(), tasks.end(),
              [](const CheckTask& a, const CheckTask& b) { return a.path < b.path; });
    return tasks;
}

TEST(AssetIndexJson, ReadsTheReference) {
    auto index = json::from_str<AssetIndex>(
        R"({"id":"17","sha1":"ab","size":123,"totalSize":9,"url":"https://h/17.json"})");
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(*index, (AssetIndex{"17", "ab", url("https://h/17.json")}));
    EXPECT_EQ(*json::to_string(*index), R"({"id":"17","sha1":"ab","url":"https://h/17.json"})");

    struct Case {
        const char* json;
        const char* message;
    };
    const Case errors[] = {
        {R"({"id":"1","sha1":"a"})", "missing field `url`"},
        {R"({"id":"1","id":"2","sha1":"a","url":"https://h/"})", "duplicate field `id`"},
        {R"({"id":"1","sha1":"a","url":"index.json"})",
         "invalid value: string \"index.json\", expected relative URL without a base"},
        {R"(7)", "invalid type: integer `7`, expected struct AssetIndex"},
    };
    for (const auto& c : errors) {
        auto bad = json::from_str<AssetIndex>(c.json);
        ASSERT_FALSE(bad) << c.json;
        EXPECT_EQ(bad.error().message, c.message) << c.json;
    }
}

TEST(AssetsMetadataJson, ObjectsAndTheirSizes) {
    auto index = read_index(R"({"objects":{
        "a": {"hash":")" + HASH_A +
                            R"(","size":5},
        "b": {"hash":")" + HASH_B +
                            R"(","size":null},
        "c": {"hash":")" + HASH_B +
                            R"("},
        "a": {"hash":")" + HASH_B +
                            R"(","size":6}
    },"map_to_resources":true})");
    ASSERT_EQ(index.objects.size(), 3u);
    EXPECT_EQ(index.objects.at("a"), (ObjectData{HASH_B, 6}));
    EXPECT_EQ(index.objects.at("b"), (ObjectData{HASH_B, std::nullopt}));
    EXPECT_EQ(index.objects.at("c"), (ObjectData{HASH_B, std::nullopt}));

    struct Case {
        const char* json;
        const char* message;
    };
    const Case errors[] = {
        {R"({})", "missing field `objects`"},
        {R"({"objects":{},"objects":{}})", "duplicate field `objects`"},
        {R"({"objects":{"a":{"size":1}}})", "missing field `hash`"},
        {R"({"objects":{"a":{"hash":"x","size":-1}}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"objects":{"a":"x"}})", "invalid type: string \"x\", expected struct ObjectData"},
        {R"([])", "invalid length 0, expected struct AssetsMetadata with 1 element"},
        {R"({"objects":{}} {})", "trailing characters"},
    };
    for (const auto& c : errors) {
        auto bad = json::from_str<AssetsMetadata>(c.json);
        ASSERT_FALSE(bad) << c.json;
        EXPECT_EQ(bad.error().message, c.message) << c.json;
    }
}

TEST(AssetIndexPaths, IndexFileAndItsCheck) {
    auto path = get_asset_index_path("/data", "1.21");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fs::path("/data/assets/indexes/1.21.json"));

    auto task = get_check_task(AssetIndex{"17", "ABC", url("https://h/i/17.json")}, "/data");
    ASSERT_TRUE(task);
    EXPECT_EQ(*task, (CheckTask{url("https://h/i/17.json"), "ABC", "/data/assets/indexes/17.json",
                                std::nullopt}));

    for (const std::string& id :
         std::vector<std::string>{"", ".", "..", "a/b", "../x", "a\\b", std::string("a\0b", 3)}) {
        auto refused = get_asset_index_path("/data", id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().kind, AssetsMetadataError::Kind::InvalidIndexId);
        EXPECT_EQ(refused.error().message().rfind("invalid asset index id: ", 0), 0u);
        EXPECT_FALSE(get_check_task(AssetIndex{id, "", url("https://h/")}, "/data"));
    }
}

TEST(AssetObjectTasks, PathsUrlsAndForce) {
    auto index = read_index(R"({"objects":{
        "icons/a.png": {"hash":")" +
                            HASH_A + R"(","size":5},
        "sounds/b.ogg": {"hash":")" +
                            HASH_B + R"("},
        "same/b.ogg": {"hash":")" +
                            HASH_B + R"("}
    }})");
    for (bool force : {false, true}) {
        auto tasks =
            get_check_tasks(index, "/data", resources("https://res.example/objects/"), force);
        ASSERT_TRUE(tasks);
        auto opt = [&](const std::string& h) { return force ? std::optional(h) : std::nullopt; };
        CheckTask a{url("https://res.example/objects/ab/" + HASH_A), opt(HASH_A),
                    "/data/assets/objects/ab/" + HASH_A, 5};
        CheckTask b{url("https://res.example/objects/cd/" + HASH_B), opt(HASH_B),
                    "/data/assets/objects/cd/" + HASH_B, std::nullopt};
        // Two names with one hash give two equal tasks.
        EXPECT_EQ(sorted(*tasks), (std::vector<CheckTask>{a, b, b})) << force;
    }

    // Without the final "/" the reference replaces the base's last segment.
    auto replaced = get_check_tasks(read_index(R"({"objects":{"a":{"hash":")" + HASH_A + R"("}}})"),
                                    "/data", resources("https://res.example/objects"), false);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->front().url.as_str(), "https://res.example/ab/" + HASH_A);

    auto empty =
        get_check_tasks(read_index(R"({"objects":{}})"), "/data", resources("https://r/"), true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(AssetObjectTasks, RefusedHashesAndBases) {
    for (const std::string& hash :
         std::vector<std::string>{"ab", "../../../../etc/passwd", HASH_A.substr(0, 39),
                                  HASH_A + "0", "AB0123456789ABCDEF0123456789ABCDEF012345",
                                  "ab/123456789abcdef0123456789abcdef012345", ""}) {
        AssetsMetadata index;
        index.objects["ok"] = ObjectData{HASH_A, 1};
        index.objects["bad"] = ObjectData{hash, 1};
        auto tasks = get_check_tasks(index, "/data", resources("https://r/"), false);
        ASSERT_FALSE(tasks) << hash;
        EXPECT_EQ(tasks.error().kind, AssetsMetadataError::Kind::InvalidObjectHash);
        EXPECT_EQ(tasks.error().message(), "invalid asset object hash: " + json::quoted(hash) +
                                               " (expected 40 lower-case hexadecimal digits)");
    }
    AssetsMetadata one;
    one.objects["a"] = ObjectData{HASH_A, 1};
    auto opaque = get_check_tasks(one, "/data", resources("mailto:x"), false);
    ASSERT_FALSE(opaque);
    EXPECT_EQ(opaque.error().kind, AssetsMetadataError::Kind::ParseUrl);
    EXPECT_EQ(opaque.error().message().rfind("failed to build asset object URL: ", 0), 0u);
}

class AssetIndexDownload : public vantor::test::Loopback {
  protected:
    const std::string index_bytes = R"({"objects":{"a":{"hash":")" + HASH_A + R"(","size":1}}})";
    const std::string index_sha1 = sha1_of(index_bytes);

    AssetIndex reference(std::string sha1) {
        return AssetIndex{"17", std::move(sha1), url("/i/17.json")};
    }
    fs::path index_path() const { return dir.path() / "assets" / "indexes" / "17.json"; }

    std::expected<AssetsMetadata, AssetsMetadataError> read_or_download_index(std::string sha1) {
        return run(read_or_download(reference(std::move(sha1)), dir.path(), client));
    }
};

TEST_F(AssetIndexDownload, MatchingFileIsReadWithoutNetwork) {
    vantor::test::write_text_file(index_path(), index_bytes);
    auto index = read_or_download_index(index_sha1);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->objects.at("a").hash, HASH_A);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AssetIndexDownload, MissingOrChangedFileIsDownloadedAndStored) {
    server.route("GET", "/i/17.json", ScriptedResponse::json(200, index_bytes));
    for (bool present : {false, true}) {
        if (present) {
            std::string changed = index_bytes;
            changed[changed.size() - 2] = ' ';
            vantor::test::write_text_file(index_path(), changed);
        }
        auto index = read_or_download_index(index_sha1);
        ASSERT_TRUE(index) << index.error().message();
        EXPECT_EQ(index->objects.size(), 1u);
        EXPECT_EQ(vantor::test::read_text_file(index_path()), index_bytes);
    }
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(AssetIndexDownload, MatchingFileThatDoesNotParseIsNotDownloaded) {
    vantor::test::write_text_file(index_path(), "{}");
    auto index = read_or_download_index(sha1_of("{}"));
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind, AssetsMetadataError::Kind::ReadFileParsed);
    EXPECT_EQ(index.error().message(),
              "failed to read local assets metadata JSON: failed to parse JSON file from disk: "
              "missing field `objects` at line 1 column 2");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AssetIndexDownload, RefusedDownloadsLeaveThePreviousFile) {
    server.route("GET", "/i/17.json", ScriptedResponse::text(200, "<html>maintenance</html>"));
    server.route("GET", "/other/17.json", ScriptedResponse::json(200, index_bytes));
    vantor::test::write_text_file(index_path(), "old");
    struct Case {
        std::string path;
        std::string sha1;
        std::string message_start;
    };
    const Case cases[] = {
        {"/i/17.json", sha1_of("<html>maintenance</html>"),
         "failed to parse downloaded assets metadata JSON: failed to parse downloaded JSON: "},
        // Bytes that parse but are not the ones promised are not stored.
        {"/other/17.json", std::string(40, 'a'),
         "failed to parse downloaded assets metadata JSON: downloaded JSON does not match its "
         "expected size or SHA-1: "},
        {"/missing/17.json", index_sha1,
         "failed to parse downloaded assets metadata JSON: network request failed while fetching "
         "JSON file: HTTP status client error (404 Not Found)"},
    };
    for (const auto& c : cases) {
        auto index =
            run(read_or_download(AssetIndex{"17", c.sha1, url(c.path)}, dir.path(), client));
        ASSERT_FALSE(index) << c.path;
        EXPECT_EQ(index.error().kind, AssetsMetadataError::Kind::DownloadFileParsed);
        EXPECT_EQ(index.error().message().rfind(c.message_start, 0), 0u) << index.error().message();
        EXPECT_EQ(vantor::test::read_text_file(index_path()), "old");
    }
}

TEST_F(AssetIndexDownload, RefusedIdTouchesNothing) {
    auto index = run(read_or_download(AssetIndex{"../../escape", index_sha1, url("/i/17.json")},
                                      dir.path(), client));
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind, AssetsMetadataError::Kind::InvalidIndexId);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace instance::assets
