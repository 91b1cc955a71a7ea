/*
 * Checks the three outcomes of a manifest fetch and the naming of its cache file. The fetch tests
 * start a scripted local HTTP server, run the coroutine to its end through Fetch and inspect the
 * returned variant: a manifest, a failure without text when no answer came, or a failure with text
 * when the answer was unusable. Log captures are set up before the fetches, so that the lines
 * these write can be searched afterwards.
 */
#include "backend/catalog.hpp"

#include <gtest/gtest.h>

#include "testing/http_server.hpp"
#include "utils/logging.hpp"

namespace backend::catalog {
namespace {

using namespace std::chrono_literals;

// Owns the runtime that the blocking call needs. The client is declared second and so is destroyed
// first.
struct Fetch {
    utils::runtime::Runtime runtime{2};
    utils::http::Client client = *utils::http::Client::create();

    FetchResult operator()(const std::string& url, std::chrono::milliseconds timeout = 10s) {
        return runtime.block_on(fetch_backend_catalog(client, *utils::url::parse(url), timeout));
    }
};

const std::string MANIFEST =
    R"({"instances":[{"id":"a","display_name":"A","url":"http://127.0.0.1:1/a.json","sha1":"x",)"
    R"("auth_backend":null,"required_java_version":"17"}]})";

TEST(CatalogFetch, AManifestIsLoaded) {
    testing::HttpServer server;
    server.route("GET", "/m.json", testing::ScriptedResponse::json(200, MANIFEST));
    Fetch fetch;
    auto result = fetch(server.url("/m.json"));
    auto* manifest = std::get_if<std::shared_ptr<const InstanceManifest>>(&result);
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ((*manifest)->instances.at(0).id, "a");
}

TEST(CatalogFetch, UnreachableOrSilentBackendsAreOfflineWithoutText) {
    testing::HttpServer server;
    testing::ScriptedResponse stall;
    // The server takes the request but sends no headers, which leaves the 300ms timeout to end it.
    stall.stall_before_headers = true;
    server.route("GET", "/slow.json", stall);
    // A port nothing listens on: take one from a server that is gone.
    std::string refused;
    {
        testing::HttpServer gone;
        refused = gone.url("/m.json");
    }
    Fetch fetch;
    utils::logging::LogCapture log;
    for (const auto& url : {refused, server.url("/slow.json?token=secret")}) {
        auto result = fetch(url, 300ms);
        auto* failed = std::get_if<FetchFailed>(&result);
        ASSERT_NE(failed, nullptr) << url;
        // No text at all is what tells an offline backend from one that gave a bad answer.
        EXPECT_FALSE(failed->error) << url;
    }
    EXPECT_TRUE(log.contains("is offline or timed out"));
    EXPECT_FALSE(log.contains("secret")) << "log lines show URLs without their query";
}

TEST(CatalogFetch, ErrorAnswersAndBadBodiesFailWithTheirText) {
    testing::HttpServer server;
    server.route("GET", "/404.json", testing::ScriptedResponse::text(404, "no"));
    utils::logging::LogCapture log;
    server.route("GET", "/bad.json", testing::ScriptedResponse::json(200, "{\"instances\": 3}"));
    Fetch fetch;
    // One path fails by its 404 status, the other by a body that is valid JSON but has the number
    // 3 where the list of instances belongs.
    for (const auto& path : {"/404.json?key=secret", "/bad.json"}) {
        auto result = fetch(server.url(path));
        auto* failed = std::get_if<FetchFailed>(&result);
        ASSERT_NE(failed, nullptr) << path;
        ASSERT_TRUE(failed->error) << path;
        EXPECT_TRUE(
            (*failed->error)->starts_with("network request failed while fetching manifest: "))
            << **failed->error;
        // The query must stay out of the error text as well as out of the log.
        EXPECT_EQ((*failed->error)->find("secret"), std::string::npos) << **failed->error;
    }
    EXPECT_FALSE(log.contains("secret"));
}

TEST(CatalogCache, TheNameDependsOnlyOnTheUrlText) {
    auto path = catalog_cache_path("/data", "https://example.invalid/data/instance_manifest.json");
    EXPECT_EQ(path.parent_path(), std::filesystem::path("/data/catalog_cache"));
    // 40 hex digits and ".json" make 40 + 5 = 45 characters.
    EXPECT_EQ(path.filename().string().size(), 45u);
    EXPECT_TRUE(path.filename().string().ends_with(".json"));
    EXPECT_EQ(catalog_cache_path("/data", "abc").filename(),
              "a9993e364706816aba3e25717850c26c9cd0d89d.json");
    // A change of one letter must lead to a different file.
    EXPECT_NE(catalog_cache_path("/data", "abc"), catalog_cache_path("/data", "abd"));
}

}  // namespace
}  // namespace backend::catalog
