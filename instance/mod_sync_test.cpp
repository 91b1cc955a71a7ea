#include "instance/mod_sync.hpp"

#include <gtest/gtest.h>

#include <string>

#include "instance/json_cases_test.hpp"

namespace instance::mod_sync {
namespace {

TEST(ModSyncSettingsJson, ReadsDefaultsAndWritesEveryKey) {
    testing_json::check_cases<ModSyncSettings>({
        {R"({"mode":"delta"})",
         R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[]})"},
        {R"({"mode":"mirror_fast","blocked":[],"x":{"y":1}})",
         R"({"mode":"mirror_fast","required":[],"blocked":[],"optional_sets":[]})"},
        {R"({"optional_sets":[{"mod_ids":["a","b"],"display_name":{"ru":"Шейдеры","en":"Shaders"},"id":"shaders","note":1}],"required":["core"],"mode":"mirror"})",
         R"({"mode":"mirror","required":["core"],"blocked":[],"optional_sets":[{"id":"shaders","display_name":{"en":"Shaders","ru":"Шейдеры"},"enabled_by_default":false,"mod_ids":["a","b"]}]})"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":"X","enabled_by_default":true,"mod_ids":[]}]})",
         R"({"mode":"delta","required":[],"blocked":[],"optional_sets":[{"id":"x","display_name":"X","enabled_by_default":true,"mod_ids":[]}]})"},
    });
}

TEST(ModSyncSettingsJson, RefusesMalformedPolicies) {
    testing_json::check_cases<ModSyncSettings>({
        {R"({"required":[],"blocked":[],"optional_sets":[]})", "error: missing field `mode`"},
        {R"({"mode":"Mirror"})",
         "error: unknown variant `Mirror`, expected one of `delta`, `mirror`, `mirror_fast`"},
        {R"({"mode":"delta","mode":"delta"})", "error: duplicate field `mode`"},
        {R"({"mode":"delta","required":null})", "error: invalid type: null, expected a sequence"},
        {R"({"mode":"delta","blocked":"x"})",
         R"(error: invalid type: string "x", expected a sequence)"},
        {R"(7)", "error: invalid type: integer `7`, expected struct ModSyncSettings"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","mod_ids":[]}]})",
         "error: missing field `display_name`"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":null,"mod_ids":[]}]})",
         "error: data did not match any variant of untagged enum LocalizedString"},
        {R"({"mode":"delta","optional_sets":[{"display_name":"X"}]})", "error: missing field `id`"},
        {R"({"mode":"delta","optional_sets":[{"id":"x","display_name":"X"}]})",
         "error: missing field `mod_ids`"},
        {R"({"mode":"delta","optional_sets":[true]})",
         "error: invalid type: boolean `true`, expected struct OptionalModSet"},
    });
}

}  // namespace
}  // namespace instance::mod_sync
