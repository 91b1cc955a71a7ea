/*
 * Checks the folder-name rule on a table of names and the shape of the default manifest URL,
 * whatever host the build was given.
 */
#include "build_config/build_config.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace build_config {
namespace {

TEST(NormalizeLauncherName, LowerCaseWordsJoinedBySingleDashes) {
    struct Case {
        std::string_view name;
        std::string_view folder;
    };
    // Bytes outside ASCII act as separators: the two bytes of "ï" give one dash, and the leading
    // "Ü" gives none.
    const Case cases[] = {
        {"Vantor Launcher", "vantor-launcher"},
        {"A  b", "a-b"},
        {"  -Edge- ", "edge"},
        {"a--b__c", "a-b-c"},
        {"Launcher 2.0", "launcher-2-0"},
        {"Ünïcode Läuncher", "n-code-l-uncher"},
        {"Лаунчер", "launcher"},
        {"", "launcher"},
        {"---", "launcher"},
        {"MiXeD09", "mixed09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_launcher_name(c.name), c.folder) << c.name;
    }
}

TEST(DefaultBackendManifestUrl, HttpsWithTheManifestPathOrNoneAtAll) {
    auto url = default_backend_manifest_url();
    if (url.empty()) {
        GTEST_SKIP() << "built without a default backend";
    }
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with("/data/instance_manifest.json")) << url;
    // Longer than the same URL without a host, so the host cannot be empty.
    EXPECT_GT(url.size(), std::string_view("https:///data/instance_manifest.json").size());
}

}  // namespace
}  // namespace build_config
