/*
 * Pins down the JSON form of InstanceUserSettings from both sides. Two tables of input and
 * expected text go through check_cases: one for accepted input, whose expectations are built by
 * with() from the default record, and one for refused input with the exact error text. The last
 * test calls settings_text and parse_settings directly and compares the pretty form letter for
 * letter. Renaming a key, reordering the fields or changing a default therefore shows up here.
 */
#include "instance/user_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "instance/json_cases_test_support.hpp"

namespace instance::user_settings {
namespace {

using vantor::test::json::check_cases;

// Hyphenated and in lower case, the form in which a UUID is written, so the same constant serves
// as input and as expected output.
const std::string ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The compact form of a record that differs from the defaults only in `json`,
// which holds the written members in their order.
std::string with(const std::string& json) {
    InstanceUserSettings defaults;
    // Starts from the full written form, so that an expected text also holds the keys a case
    // doesn't mention.
    auto base = utils::json::to_value(defaults);
    // The braces turn the bare member list into an object; an empty `json` becomes "{}" and leaves
    // the defaults as they are.
    auto changes = utils::json::parse_value("{" + json + "}");
    EXPECT_TRUE(changes);
    for (auto& [key, value] : changes->items()) {
        // Replaces the whole value of a key and merges nothing, so a map has to be given complete
        // and in its written order. Keys must be the written ones: "jvm_opts", not "jvm_flags".
        base[key] = value;
    }
    return *utils::json::to_string(base);
}

TEST(InstanceUserSettingsJson, ReadsDefaultsAndEachKey) {
    // The left text is the input, the right one the expected result. An array fills the fields by
    // position, so "[]" is all defaults and the third value of "[null,null,2048]" lands in xmx_mb.
    // 18446744073709551615 is 2^64-1, the largest value xmx_mb can hold, and 0 is kept as a value
    // distinct from null. Inside optional_mod_sets a repeated name is accepted and the last one
    // wins: "b" ends as false, and the std::map writes "a" before "b".
    check_cases<InstanceUserSettings>({
        {"{}", with("")},
        {"[]", with("")},
        {R"({"unknown":{"deep":[1,2]},"selected_account":null})", with("")},
        {R"({"jvm_flags":"-Xss4m"})", with(R"("jvm_opts":"-Xss4m")")},
        {R"({"jvm_opts":"-Dx=1","java_path":"/usr/bin/java","use_native_glfw":false})",
         with(R"("jvm_opts":"-Dx=1","java_path":"/usr/bin/java","use_native_glfw":false)")},
        {R"({"jvm_gc_opts":"zgc"})", with(R"("jvm_gc_opts":"zgc")")},
        {R"({"jvm_gc_opts":{"g1gc":null}})", with(R"("jvm_gc_opts":"g1gc")")},
        {R"({"xmx_mb":0})", with(R"("xmx_mb":0)")},
        {R"({"xmx_mb":18446744073709551615})", with(R"("xmx_mb":18446744073709551615)")},
        {R"({"optional_mod_sets":{"b":true,"a":false,"b":false}})",
         with(R"("optional_mod_sets":{"a":false,"b":false})")},
        {R"({"selected_account":[")" + ID + R"(","Steve"]})",
         with(R"("selected_account":[")" + ID + R"(","Steve"])")},
        // The UUID parser's other text forms, written back hyphenated in lower case.
        {R"({"account_override":["0F8FAD5BD9CB469FA16570867728950E","Alex"]})",
         with(R"("account_override":[")" + ID + R"(","Alex"])")},
        {R"({"account_override":["{0f8fad5b-d9cb-469f-a165-70867728950e}","Alex"]})",
         with(R"("account_override":[")" + ID + R"(","Alex"])")},
        {R"({"account_override":["urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e","Alex"]})",
         with(R"("account_override":[")" + ID + R"(","Alex"])")},
        // The positional form, defaults after the last value given.
        {R"([null,null,2048])", with(R"("xmx_mb":2048)")},
    });
}

TEST(InstanceUserSettingsJson, RefusesMalformedRecords) {
    // A repeated field is refused even when both values are equal, and the error gives the main
    // name "jvm_opts" when only the alias was repeated. Null is refused for jvm_gc_opts and
    // optional_mod_sets because neither is a std::optional; their default covers an absent key
    // only. Preset names are matched by case. For xmx_mb the spelling of the number counts: 1e3 is
    // a whole number but reads as floating point, so it is refused like 1.5.
    check_cases<InstanceUserSettings>({
        {R"({"jvm_opts":"a","jvm_flags":"b"})", "error: duplicate field `jvm_opts`"},
        {R"({"jvm_flags":"a","jvm_flags":"b"})", "error: duplicate field `jvm_opts`"},
        {R"({"xmx_mb":1,"xmx_mb":1})", "error: duplicate field `xmx_mb`"},
        {R"({"jvm_gc_opts":null})", "error: invalid type: null, expected variant identifier"},
        {R"({"jvm_gc_opts":"G1GC"})",
         "error: unknown variant `G1GC`, expected one of `default`, `zgc`, `g1gc`, `none`"},
        {R"({"jvm_gc_opts":"parallel"})",
         "error: unknown variant `parallel`, expected one of `default`, `zgc`, `g1gc`, `none`"},
        {R"({"jvm_gc_opts":1})", "error: invalid type: integer `1`, expected variant identifier"},
        {R"({"optional_mod_sets":null})", "error: invalid type: null, expected a map"},
        {R"({"optional_mod_sets":{"a":1}})",
         "error: invalid type: integer `1`, expected a boolean"},
        {R"({"xmx_mb":-1})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"xmx_mb":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"xmx_mb":1e3})", "error: invalid type: floating point `1000.0`, expected u64"},
        {R"({"selected_account":[")" + ID + R"("]})",
         "error: invalid length 1, expected a tuple of size 2"},
        {R"({"selected_account":[")" + ID + R"(","a","b"]})", "error: trailing characters"},
        {R"({"selected_account":["not-a-uuid","a"]})",
         R"(error: invalid value: string "not-a-uuid", expected a UUID string)"},
        {R"({"selected_account":")" + ID + R"("})",
         R"(error: invalid type: string ")" + ID + R"(", expected a tuple of size 2)"},
        {R"({"use_native_glfw":"yes"})",
         R"(error: invalid type: string "yes", expected a boolean)"},
        {R"("settings")",
         R"(error: invalid type: string "settings", expected struct InstanceUserSettings)"},
        {R"({} {})", "error: trailing characters"},
    });
}

TEST(InstanceUserSettingsJson, WritesThePrettyFormWithAllKeys) {
    auto defaults = settings_text(InstanceUserSettings{});
    // Has to stop the test here on failure, because the next statement dereferences the result.
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults,
              "{\n"
              "  \"selected_account\": null,\n"
              "  \"account_override\": null,\n"
              "  \"xmx_mb\": null,\n"
              "  \"jvm_opts\": null,\n"
              "  \"jvm_gc_opts\": \"default\",\n"
              "  \"java_path\": null,\n"
              "  \"use_native_glfw\": null,\n"
              "  \"optional_mod_sets\": {}\n"
              "}");

    // The keys come in another order than the fields, and the JVM options under their alias, so
    // the expected text proves that writing follows the field order and uses "jvm_opts".
    auto parsed = parse_settings(R"({"selected_account":[")" + ID +
                                 R"(","Steve"],"jvm_flags":"-Xss4m","xmx_mb":4096,)"
                                 R"("optional_mod_sets":{"shaders":true}})");
    ASSERT_TRUE(parsed);
    auto text = settings_text(*parsed);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"selected_account\": [\n"
              "    \"" +
                  ID +
                  "\",\n"
                  "    \"Steve\"\n"
                  "  ],\n"
                  "  \"account_override\": null,\n"
                  "  \"xmx_mb\": 4096,\n"
                  "  \"jvm_opts\": \"-Xss4m\",\n"
                  "  \"jvm_gc_opts\": \"default\",\n"
                  "  \"java_path\": null,\n"
                  "  \"use_native_glfw\": null,\n"
                  "  \"optional_mod_sets\": {\n"
                  "    \"shaders\": true\n"
                  "  }\n"
                  "}");
    // Reading the written text back must give an equal record, compared field by field through the
    // defaulted operator==, so nothing is lost on a save and reload.
    auto again = parse_settings(*text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *parsed);
}

}  // namespace
}  // namespace instance::user_settings
