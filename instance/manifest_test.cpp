/*
 * Checks the manifests from three sides: as JSON text, over HTTP against a loopback server, and as
 * a cache file on disk. The JSON tests need no fixture, while the fetch and cache tests take their
 * runtime, server, client and directory from Loopback. Since the test framework builds a new
 * fixture object for each test, routes and files set up in one are not seen by the next. Expected
 * error texts are spelled out, so a change of wording in the parser or in the error tables shows
 * up here.
 */
#include "instance/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "instance/loopback_test_support.hpp"

namespace instance::manifest {
namespace {

namespace json = utils::json;
using vantor::test::ScriptedResponse;

// An entry with the four required keys and none of the optional ones. It is passed to fmt::format
// as an argument, so its own braces need no doubling.
constexpr std::string_view ENTRY =
    R"({"id":"survival","url":"https://meta.example/survival.json","sha1":"ab","required_java_version":"21"})";

// EXPECT is used because ASSERT can only return from a void function. After a failed parse the
// caller goes on with an empty manifest, and the test is already marked as failed.
InstanceManifest read(std::string_view text) {
    auto manifest = json::from_str<InstanceManifest>(text);
    EXPECT_TRUE(manifest) << manifest.error().text();
    return manifest ? *manifest : InstanceManifest{};
}

// Each row is parsed, written in the compact form, compared byte for byte, then parsed again.
TEST(InstanceManifestJson, PublishedAndCachedForms) {
    struct Case {
        std::string published;
        std::string cached;
    };
    const Case cases[] = {
        {R"({"instances":[]})", R"({"instances":[]})"},
        {R"({"instances":[],"name":"my backend"})", R"({"instances":[]})"},
        {fmt::format(R"({{"instances":[{}]}})", ENTRY),
         R"({"instances":[{"id":"survival","display_name":null,"url":"https://meta.example/survival.json","sha1":"ab","auth_backend":null,"required_java_version":"21"}]})"},
        {R"({"instances":[{"id":"a","display_name":null,"url":"HTTPS://Meta.Example","sha1":"ab",
             "auth_backend":null,"required_java_version":"17","minecraft_version":null,"loader":"fabric",
             "icon":"x.png"}]})",
         R"({"instances":[{"id":"a","display_name":null,"url":"https://meta.example/","sha1":"ab","auth_backend":null,"required_java_version":"17","loader":"fabric"}]})"},
        {R"({"instances":[{"id":"a","display_name":{"ru":"Выживание","en":"Survival"},"url":"https://m/",
             "sha1":"ab","auth_backend":{"type":"microsoft"},"required_java_version":"17",
             "minecraft_version":"1.21.1"}]})",
         R"({"instances":[{"id":"a","display_name":{"en":"Survival","ru":"Выживание"},"url":"https://m/","sha1":"ab","auth_backend":{"type":"microsoft"},"required_java_version":"17","minecraft_version":"1.21.1"}]})"},
    };
    for (const auto& c : cases) {
        InstanceManifest manifest = read(c.published);
        auto cached = json::to_string(manifest);
        ASSERT_TRUE(cached);
        EXPECT_EQ(*cached, c.cached);
        // Holds only if a null and a missing key both read as an empty optional, since the cached
        // form turns one into the other.
        EXPECT_EQ(read(*cached), manifest);
    }
}

TEST(InstanceManifestJson, OneBadEntryFailsTheWholeManifest) {
    struct Case {
        std::string json;
        std::string message;
    };
    // Each row breaks one thing. Optional fields must still be well formed when present: a
    // display_name of 5 or an unknown provider type fails the manifest instead of reading as none.
    const Case cases[] = {
        {R"({})", "missing field `instances`"},
        {R"({"instances":[{"id":"a","url":"https://m/","sha1":"ab"}]})",
         "missing field `required_java_version`"},
        {R"({"instances":[{"id":"a","url":"meta.json","sha1":"ab","required_java_version":"8"}]})",
         "invalid value: string \"meta.json\", expected relative URL without a base"},
        {R"({"instances":[{"id":"a","id":"b","url":"https://m/","sha1":"ab","required_java_version":"8"}]})",
         "duplicate field `id`"},
        {R"({"instances":[{"id":"a","url":"https://m/","sha1":"ab","required_java_version":8}]})",
         "invalid type: integer `8`, expected a string"},
        {R"({"instances":[{"id":"a","display_name":5,"url":"https://m/","sha1":"ab","required_java_version":"8"}]})",
         "data did not match any variant of untagged enum LocalizedString"},
        {R"({"instances":[{"id":"a","auth_backend":{"type":"steam"},"url":"https://m/","sha1":"ab","required_java_version":"8"}]})",
         "unknown variant `steam`, expected one of `microsoft`, `telegram`, `ely.by`, `offline`"},
        {R"({"instances":"none"})", "invalid type: string \"none\", expected a sequence"},
        {R"({"instances":[5]})",
         "invalid type: integer `5`, expected struct InstanceManifestEntry"},
        {R"(null)", "invalid type: null, expected struct InstanceManifest"},
    };
    for (const auto& c : cases) {
        auto manifest = json::from_str<InstanceManifest>(c.json);
        // Must stop the test here, because asking an expected that holds a value for its error is
        // undefined.
        ASSERT_FALSE(manifest) << c.json;
        EXPECT_EQ(manifest.error().message, c.message) << c.json;
    }
}

class ManifestFetch : public vantor::test::Loopback {};

TEST_F(ManifestFetch, ReadsThePublishedManifest) {
    // The same entry is listed twice on purpose of the count below: both copies are kept, as
    // parsing does not merge equal ids.
    server.route(
        "GET", "/manifest.json",
        ScriptedResponse::json(200, fmt::format(R"({{"instances":[{},{}]}})", ENTRY, ENTRY)));
    auto manifest = run(InstanceManifest::fetch(client, url("/manifest.json")));
    ASSERT_TRUE(manifest) << manifest.error().message();
    ASSERT_EQ(manifest->instances.size(), 2u);
    EXPECT_EQ(manifest->instances[0].id, "survival");
    EXPECT_EQ(manifest->instances[0].sha1, "ab");
}

TEST_F(ManifestFetch, FailuresAreNetworkErrors) {
    server.route("GET", "/html", ScriptedResponse::text(200, "<html>oops</html>", "text/html"));
    server.route("GET", "/bad-entry", ScriptedResponse::json(200, R"({"instances":[{"id":"a"}]})"));
    struct Case {
        std::string path;
        std::string starts;
        bool is_status;
        bool is_decode;
    };
    // "/missing" has no route, so the server answers 404 and the error counts as a status error.
    // The other two answer 200 with a body that cannot become a manifest: one is no JSON at all,
    // the other is valid JSON whose entry lacks required fields. Both count as decode errors.
    const Case cases[] = {
        {"/missing",
         "network request failed while fetching manifest: HTTP status client error (404 Not Found)",
         true, false},
        {"/html", "network request failed while fetching manifest: error decoding response body",
         false, true},
        {"/bad-entry",
         "network request failed while fetching manifest: error decoding response body", false,
         true},
    };
    for (const auto& c : cases) {
        auto manifest = run(InstanceManifest::fetch(client, url(c.path)));
        ASSERT_FALSE(manifest) << c.path;
        EXPECT_EQ(manifest.error().kind, ManifestError::Kind::Http);
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message is left open.
        EXPECT_EQ(manifest.error().message().rfind(c.starts, 0), 0u) << manifest.error().message();
        ASSERT_TRUE(manifest.error().http_error());
        EXPECT_EQ(manifest.error().http_error()->is_status(), c.is_status) << c.path;
        EXPECT_EQ(manifest.error().http_error()->is_decode(), c.is_decode) << c.path;
        EXPECT_EQ(manifest.error().debug().rfind("Http(", 0), 0u);
    }
}

TEST_F(ManifestFetch, SlowServerEndsAsTimeOut) {
    // Bytes keep coming, so only the overall limit can end the fetch.
    ScriptedResponse slow;
    // Fifty pauses of 100 ms would take about 5 seconds, well past the 300 ms allowed below.
    // Leading spaces are legal JSON, so the body would parse if it were read to its end, and the
    // failure can come only from the limit.
    slow.chunks = std::vector<std::string>(50, " ");
    slow.chunks.push_back(R"({"instances":[]})");
    slow.pause_between_chunks = std::chrono::milliseconds(100);
    server.route("GET", "/slow", slow);
    auto manifest =
        run(InstanceManifest::fetch(client, url("/slow"), std::chrono::milliseconds(300)));
    ASSERT_FALSE(manifest);
    ASSERT_TRUE(manifest.error().http_error());
    EXPECT_TRUE(manifest.error().http_error()->is_timeout());
}

TEST(VanillaManifestJson, EntriesAndErrors) {
    // The first entry has a compliance level; the second has null there and an extra key, which is
    // ignored.
    auto manifest = json::from_str<VanillaVersionManifest>(R"({
        "latest": {"release": "1.21.1", "snapshot": "24w40a"},
        "versions": [
            {"id": "24w40a", "type": "snapshot", "url": "https://piston-meta.example/v/24w40a.json",
             "time": "2024-10-02T12:00:00+00:00", "releaseTime": "2024-10-02T11:00:00+00:00",
             "sha1": "aa", "complianceLevel": 1},
            {"id": "1.21.1", "type": "release", "url": "https://piston-meta.example/v/1.21.1.json",
             "time": "t", "releaseTime": "r", "sha1": "bb", "complianceLevel": null, "extra": {}}
        ]
    })");
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(manifest->latest, (LatestVersions{"1.21.1", "24w40a"}));
    ASSERT_EQ(manifest->versions.size(), 2u);
    EXPECT_EQ(manifest->versions[0].compliance_level, 1);
    EXPECT_EQ(manifest->versions[1].compliance_level, std::nullopt);
    EXPECT_EQ(manifest->versions[1].release_time, "r");

    // Leaves the "versions" array open; each row that uses it adds one entry and the closing
    // brackets.
    const std::string entry_head = R"({"latest":{"release":"a","snapshot":"b"},"versions":[)";
    struct Case {
        std::string json;
        std::string message;
    };
    // The level is stored in eight bits, so 256 is the first value past the range of 0 to 255.
    const Case cases[] = {
        {entry_head +
             R"({"id":"a","type":"release","url":"https://m/","time":"t","releaseTime":"r","sha1":"s","complianceLevel":256}]})",
         "invalid value: integer `256`, expected u8"},
        {entry_head +
             R"({"id":"a","type":"release","url":"https://m/","time":"t","releaseTime":"r"}]})",
         "missing field `sha1`"},
        {entry_head +
             R"({"id":"a","type":"release","url":"https://m/","releaseTime":"r","sha1":"s"}]})",
         "missing field `time`"},
        {R"({"latest":{"release":"a"},"versions":[]})", "missing field `snapshot`"},
        {R"({"versions":[]})", "missing field `latest`"},
    };
    for (const auto& c : cases) {
        auto bad = json::from_str<VanillaVersionManifest>(c.json);
        ASSERT_FALSE(bad) << c.json;
        EXPECT_EQ(bad.error().message, c.message) << c.json;
    }
    // A manifest without versions is valid; only the key itself has to be there.
    auto empty = json::from_str<VanillaVersionManifest>(
        R"({"latest":{"release":"a","snapshot":"b"},"versions":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->versions.empty());
}

TEST_F(ManifestFetch, VanillaManifest) {
    server.route("GET", "/mc/game/version_manifest_v2.json",
                 ScriptedResponse::json(
                     200, R"({"latest":{"release":"1.21.1","snapshot":"24w40a"},"versions":[]})"));
    auto manifest =
        run(VanillaVersionManifest::fetch(client, url("/mc/game/version_manifest_v2.json")));
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->latest.release, "1.21.1");

    // The version manifest shares the fetch path of the instance manifest, so a 404 gives the same
    // wording.
    auto missing = run(VanillaVersionManifest::fetch(client, url("/nothing")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message().rfind("network request failed while fetching manifest: "
                                              "HTTP status client error (404 Not Found)",
                                              0),
              0u);
}

class ManifestCache : public vantor::test::Loopback {
  protected:
    std::filesystem::path cache() const { return dir.path() / "catalog_cache" / "backend.json"; }
};

TEST_F(ManifestCache, SavedCopyReadsBackEqual) {
    InstanceManifest manifest = read(fmt::format(
        R"({{"instances":[{},{{"id":"b","url":"https://m/b","sha1":"cd","required_java_version":"8","loader":"forge","x":1}}]}})",
        ENTRY));
    // An older copy is in place first, so the save has to replace a file and not merely create
    // one.
    vantor::test::write_text_file(cache(), "previous copy");
    auto saved = run(manifest.save_to_file(cache()));
    ASSERT_TRUE(saved) << saved.error().message();
    // Pins the file to the compact form with nothing added, such as a trailing newline.
    EXPECT_EQ(vantor::test::read_text_file(cache()), *json::to_string(manifest));
    auto loaded = run(InstanceManifest::load_from_file(cache()));
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, manifest);
    // Only the target is left: no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ManifestCache, UnreadableCopiesAndFailedWrites) {
    // Nothing has been written in this test yet, so the cache file does not exist.
    auto missing = run(InstanceManifest::load_from_file(cache()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ManifestError::Kind::ReadFileJson);
    EXPECT_EQ(missing.error().message().rfind(
                  "failed to read manifest JSON file: failed to read JSON file from disk: ", 0),
              0u)
        << missing.error().message();

    vantor::test::write_text_file(cache(), R"({"instances":[{"id":"a"}]})");
    // Column 24 is the brace that closes the entry: the opening text up to and including the
    // entry's own brace takes 15 characters, and "id":"a" takes the next 8. Only at that brace is
    // it known that `url` is missing.
    auto broken = run(InstanceManifest::load_from_file(cache()));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "failed to read manifest JSON file: failed to parse JSON file from disk: missing "
              "field `url` at line 1 column 24");

    // A file where the folder should be.
    vantor::test::write_text_file(dir.path() / "blocked", "");
    // "blocked" is a regular file, so no file can be created beneath it and the write fails
    // whatever the manifest holds.
    auto blocked = run(InstanceManifest{}.save_to_file(dir.path() / "blocked" / "backend.json"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ManifestError::Kind::WriteFileJson);
    EXPECT_EQ(blocked.error().message().rfind(
                  "failed to write manifest JSON file: failed to write JSON file to disk: ", 0),
              0u)
        << blocked.error().message();
}

}  // namespace
}  // namespace instance::manifest
