#include "instance/mod_sync.hpp"

#include <gtest/gtest.h>

#include <string>

namespace instance::mod_sync {
namespace {

using utils::json::from_str;

TEST(ModSyncSettingsJson, ReadsDefaultsAndWritesEveryKey) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"mode":"delta"})",
         R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[]})"},
        {R"({"mode":"mirror_fast","blocked":[],"x":{"y":1}})",
         R"({"mode":"mirror_fast","required":[],"blocked":[],"optional_sets":[]})"},
        {R"({"optional_sets":[{"mod_ids":["a","b"],"display_name":{"ru":"Шейдеры","en":"Shaders"},"id":"shaders","note":1}],"required":["core"],"mode":"mirror"})",
         R"({"mode":"mirror","required":["core"],"blocked":[],"optional_sets":[{"id":"shaders","display_name":{"en":"Shaders","ru":"Шейдеры"},"enabled_by_default":false,"mod_ids":["a","b"]}]})"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":"X","enabled_by_default":true,"mod_ids":[]}]})",
         R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[{"id":"x","display_name":"X","enabled_by_default":true,"mod_ids":[]}]})"},
    };
    for (const auto& [input, written] : cases) {
        auto read = from_str<ModSyncSettings>(input);
        ASSERT_TRUE(read) << input << ": " << read.error().text();
        EXPECT_EQ(utils::json::to_string(*read), written);
        auto again = from_str<ModSyncSettings>(written);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *read);
    }
}

TEST(ModSyncSettingsJson, RefusesMalformedPolicies) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"required":[],"blocked":[],"optional_sets":[]})", "missing field `mode`"},
        {R"({"mode":"Mirror"})",
         "unknown variant `Mirror`, expected one of `delta`, `mirror`, `mirror_fast`"},
        {R"({"mode":"delta","mode":"delta"})", "duplicate field `mode`"},
        {R"({"mode":"delta","required":null})", "invalid type: null, expected a sequence"},
        {R"({"mode":"delta","blocked":"x"})", R"(invalid type: string "x", expected a sequence)"},
        {R"(7)", "invalid type: integer `7`, expected struct ModSyncSettings"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","mod_ids":[]}]})",
         "missing field `display_name`"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":null,"mod_ids":[]}]})",
         "data did not match any variant of untagged enum LocalizedString"},
        {R"({"mode":"delta","optional_sets":[{"display_name":"X"}]})", "missing field `id`"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":"X"}]})",
         "missing field `mod_ids`"},
        {R"({"mode":"delta","optional_sets":[true]})",
         "invalid type: boolean `true`, expected struct OptionalModSet"},
    };
    for (const auto& [input, message] : cases) {
        auto read = from_str<ModSyncSettings>(input);
        ASSERT_FALSE(read) << input;
        EXPECT_EQ(read.error().message, message) << input;
    }
}

}  // namespace
}  // namespace instance::mod_sync
