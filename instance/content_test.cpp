/*
 * Pins down how content rules, objects, mod entries and sync modes are read from JSON and written
 * back, and which paths and operating systems are accepted. Most tests are tables whose rows pair
 * an input with either the exact text written after reading it or "error: " and the message.
 * Because the comparison is on text, a row also fixes key order, filled-in defaults and omitted
 * keys. The remaining tests call the path and system checks directly or look at parts of an error,
 * such as its position.
 */
#include "instance/content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config/build_config.hpp"
#include "instance/json_cases_test_support.hpp"

namespace instance::content {
namespace {

using utils::json::from_str;

using vantor::test::json::check_cases;

// Keys stand in the order Object writes them, so the same text serves as input and as expected
// output.
const std::string OBJ = R"({"path":"a.txt","sha1":"ab","size":3,"url":"https://h/a"})";

// The output order is "path", "apply_on", "version", "type" and then the body's keys, whatever the
// input order; the second row puts "type" first to show it. Defaults are written out, so a bare
// file rule gains "object":null and "overwrite":true, while an absent version leaves no key. The
// version rows cover both ends of the 32-bit range, 0 and 4294967295, and 0 must survive as a real
// version.
TEST(ContentRuleJson, ReadsEachKindAndWritesItsKeysInOrder) {
    check_cases<ContentRule>({
        {R"({"path":"a.txt","type":"file"})",
         R"({"path":"a.txt","apply_on":"update","type":"file","object":null,"overwrite":true})"},
        {R"({"type":"file","path":"a.txt"})",
         R"({"path":"a.txt","apply_on":"update","type":"file","object":null,"overwrite":true})"},
        {R"({"path":"a.txt","type":"file","object":)" + OBJ + R"(,"overwrite":false})",
         R"({"path":"a.txt","apply_on":"update","type":"file","object":{"path":"a.txt","sha1":"ab","size":3,"url":"https://h/a"},"overwrite":false})"},
        {R"({"path":"a.txt","type":"file","object":null})",
         R"({"path":"a.txt","apply_on":"update","type":"file","object":null,"overwrite":true})"},
        {R"({"path":"d","type":"directory"})",
         R"({"path":"d","apply_on":"update","type":"directory","objects":[],"delete_extra":true,"skip_if_dir_exists":false,"overwrite":true})"},
        {R"({"path":"d","apply_on":"always","version":7,"type":"directory","objects":[)" + OBJ +
             R"(],"delete_extra":false,"skip_if_dir_exists":true,"overwrite":false})",
         R"({"path":"d","apply_on":"always","version":7,"type":"directory","objects":[{"path":"a.txt","sha1":"ab","size":3,"url":"https://h/a"}],"delete_extra":false,"skip_if_dir_exists":true,"overwrite":false})"},
        {R"({"path":"c.json","type":"config_options","config_type":"toml","options":[]})",
         R"({"path":"c.json","apply_on":"update","type":"config_options","config_type":"toml","options":[]})"},
        {R"({"path":"o.txt","type":"config_options","config_type":"properties","options":[{"key":"a","value":1},{"value":null,"key":["x",0],"extra":1}]})",
         R"({"path":"o.txt","apply_on":"update","type":"config_options","config_type":"properties","options":[{"key":"a","value":1},{"key":["x",0],"value":null}]})"},
        // Keys of other kinds and of none are ignored and gone once written.
        {R"({"path":"a","type":"file","objects":[],"delete_extra":false,"comment":{"x":[1]}})",
         R"({"path":"a","apply_on":"update","type":"file","object":null,"overwrite":true})"},
        // A null version is no version; 0 is one.
        {R"({"path":"a","type":"file","version":null})",
         R"({"path":"a","apply_on":"update","type":"file","object":null,"overwrite":true})"},
        {R"({"path":"a","type":"file","version":0})",
         R"({"path":"a","apply_on":"update","version":0,"type":"file","object":null,"overwrite":true})"},
        {R"({"path":"a","type":"file","version":4294967295})",
         R"({"path":"a","apply_on":"update","version":4294967295,"type":"file","object":null,"overwrite":true})"},
        // The tag may be the kind's index.
        {R"({"path":"d","type":2})",
         R"({"path":"d","apply_on":"update","type":"directory","objects":[],"delete_extra":true,"skip_if_dir_exists":false,"overwrite":true})"},
        {R"({"path":"a","type":0})",
         R"({"path":"a","apply_on":"update","type":"file","object":null,"overwrite":true})"},
        // Paths that stay inside the game directory are kept exactly.
        {R"({"path":"config/./a//b.txt","type":"file"})",
         R"({"path":"config/./a//b.txt","apply_on":"update","type":"file","object":null,"overwrite":true})"},
        {R"({"path":"..a/b..","type":"file"})",
         R"({"path":"..a/b..","apply_on":"update","type":"file","object":null,"overwrite":true})"},
    });
}

// Some rows fix which error wins. With "type":"File" and no path the missing path is reported, and
// the unknown variant shows only once a path is present. Repeated keys fail even when their values
// agree, both for the rule's own fields and for those of the body. A null is accepted for a file's
// "object" but not for a directory's "objects", because only the former is optional. The version
// 4294967296 is one past the largest that fits.
TEST(ContentRuleJson, RefusesMalformedRules) {
    check_cases<ContentRule>({
        {R"({"type":"file"})", "error: missing field `path`"},
        {R"({"type":"File"})", "error: missing field `path`"},
        {R"({"path":"a"})", "error: missing field `type`"},
        {R"({"path":"a","type":"file","type":"file"})", "error: duplicate field `type`"},
        {R"({"path":"a","path":"a","type":"file"})", "error: duplicate field `path`"},
        {R"({"path":"a","apply_on":"always","apply_on":"always","type":"file"})",
         "error: duplicate field `apply_on`"},
        {R"({"path":"a","type":"file","overwrite":true,"overwrite":true})",
         "error: duplicate field `overwrite`"},
        {R"({"path":"a","type":"File"})",
         "error: unknown variant `File`, expected one of `file`, `config_options`, `directory`"},
        {R"({"path":"a","type":3})",
         "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"path":"a","type":-1})",
         "error: invalid type: integer `-1`, expected variant identifier"},
        {R"({"path":"a","type":true})",
         "error: invalid type: boolean `true`, expected variant identifier"},
        {R"({"path":"a","type":null})", "error: invalid type: null, expected variant identifier"},
        {R"({"path":"a","apply_on":"never","type":"file"})",
         "error: unknown variant `never`, expected `update` or `always`"},
        {R"({"path":"c","type":"config_options","config_type":"json"})",
         "error: missing field `options`"},
        {R"({"path":"c","type":"config_options","options":[]})",
         "error: missing field `config_type`"},
        {R"({"path":"c","type":"config_options","config_type":"ini","options":[]})",
         "error: unknown variant `ini`, expected one of `json`, `yaml`, `toml`, `properties`"},
        {R"({"path":"c","type":"config_options","config_type":"json","options":[{"key":"a"}]})",
         "error: missing field `value`"},
        {R"({"path":"c","type":"config_options","config_type":"json","options":{}})",
         "error: invalid type: map, expected a sequence"},
        {R"({"path":"a","type":"file","overwrite":"false"})",
         "error: invalid type: string \"false\", expected a boolean"},
        {R"({"path":"d","type":"directory","objects":null})",
         "error: invalid type: null, expected a sequence"},
        {R"({"path":"a","type":"file","version":-1})",
         "error: invalid value: integer `-1`, expected u32"},
        {R"({"path":"a","type":"file","version":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"path":"a","type":"file","version":1.5})",
         "error: invalid type: floating point `1.5`, expected u32"},
        {R"({"path":"a","type":"file","version":"1"})",
         "error: invalid type: string \"1\", expected u32"},
        {R"("a")", "error: invalid type: string \"a\", expected struct ContentRule"},
        {R"(["a","file"])", "error: invalid type: sequence, expected struct ContentRule"},
    });
}

// Each bad path is tried in three places: as the rule's own path, in a file's object and in a
// directory's list, since each of them is read through GamePath.
TEST(ContentRuleJson, RefusesPathsThatLeaveTheGameDirectory) {
    const std::string expected = ", expected a relative path inside the game directory";
    for (std::string path : {"../x", "a/../b", "mods/..", "..", "/etc/passwd", "//srv/x", "a\\\\b",
                             "..\\\\x", "a\\u0000b"}) {
        auto rule = from_str<ContentRule>(R"({"path":")" + path + R"(","type":"file"})");
        // Leaves the test on an unexpected success, as calling error() on a result that holds a
        // value is undefined.
        ASSERT_FALSE(rule) << path;
        // Only the two ends of the message are compared, because the middle quotes the path and
        // differs from case to case.
        EXPECT_TRUE(rule.error().message.starts_with("invalid value: string "));
        EXPECT_TRUE(rule.error().message.ends_with(expected)) << rule.error().message;

        // The same inside an object, in a file body and in a directory body.
        const std::string object =
            R"({"path":")" + path + R"(","sha1":"ab","size":1,"url":"https://h/x"})";
        // The object text closes its own brace; the rule's brace is added where the body is pasted
        // in.
        for (std::string body : {R"("type":"file","object":)" + object,
                                 R"("type":"directory","objects":[)" + object + "]"}) {
            // The outer path is valid here, so the path error can come only from the nested
            // object.
            auto nested = from_str<ContentRule>(R"({"path":"ok",)" + body + "}");
            ASSERT_FALSE(nested) << body;
            EXPECT_TRUE(nested.error().message.ends_with(expected)) << nested.error().message;
        }
    }
}

// A body is parsed after its rule has been read to the end, so a field missing from it is reported
// at the closing brace rather than at the start of the rule or the end of the input. The input has
// 38 characters with the bracket last, which puts the brace at column 37, or size() - 1.
TEST(ContentRuleJson, BodyErrorsPointAtTheRulesClosingBrace) {
    const std::string input = R"([{"path":"c","type":"config_options"}])";
    auto rules = from_str<std::vector<ContentRule>>(input);
    ASSERT_FALSE(rules);
    EXPECT_EQ(rules.error().text(),
              "missing field `config_type` at line 1 column " + std::to_string(input.size() - 1));
}

// Dots are harmless unless a component is exactly "..", so "..a", "a.." and "..." pass. The empty
// path and "." pass as well, since neither holds such a component nor starts with a slash.
TEST(IsSafeGamePath, AcceptsOnlyPathsInsideTheRoot) {
    for (const char* ok : {"a", "a/b.txt", "a/./b", "a//b", "..a", "a..", "...", "", "."}) {
        EXPECT_TRUE(is_safe_game_path(ok)) << ok;
    }
    using namespace std::string_literals;
    // The s suffix keeps the whole literal: "a\0b"s has three characters, whereas a plain const
    // char* would end at the NUL and test only "a", which is accepted.
    for (const std::string& bad : {".."s, "../a"s, "a/.."s, "a/../b"s, "/a"s, "a\\b"s, "a\0b"s}) {
        EXPECT_FALSE(is_safe_game_path(bad)) << bad;
    }
}

TEST(ObjectJson, ReadsBothFormsAndChecksItsValues) {
    check_cases<Object>({
        {OBJ, OBJ},
        {R"(["a.txt","ab",3,"https://h/a"])", OBJ},
        {R"({"url":"HTTPS://H","size":0,"sha1":"","path":"x","name":"ignored"})",
         R"({"path":"x","sha1":"","size":0,"url":"https://h/"})"},
        {R"({"path":"x","sha1":"ab","size":18446744073709551615,"url":"https://h/a%20b"})",
         R"({"path":"x","sha1":"ab","size":18446744073709551615,"url":"https://h/a%20b"})"},
        {R"(["a.txt","ab",3])", "error: invalid length 3, expected struct Object with 4 elements"},
        {R"({"path":"a","sha1":"ab","url":"https://h/a"})", "error: missing field `size`"},
        {R"({"path":"a","sha1":"ab","size":-1,"url":"https://h/a"})",
         "error: invalid value: integer `-1`, expected u64"},
        {R"({"path":"a","sha1":"ab","size":1.5,"url":"https://h/a"})",
         "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"path":"a","sha1":"ab","size":1,"url":"mods/a.jar"})",
         "error: invalid value: string \"mods/a.jar\", expected relative URL without a base"},
        {R"({"path":"a","path":"b","sha1":"ab","size":1,"url":"https://h/a"})",
         "error: duplicate field `path`"},
        {"7", "error: invalid type: integer `7`, expected struct Object"},
    });
}

// An absent "os" and an empty list mean the same and are both written without the key, but null is
// refused. In the array form the last element may be missing for the same reason: two elements are
// enough, one is too few, and a fourth is reported as trailing characters.
TEST(ModEntryJson, ReadsEntriesAndLeavesOutAnEmptyOsList) {
    const std::string obj = R"({"path":"mods/a.jar","sha1":"ab","size":3,"url":"https://h/a.jar"})";
    check_cases<ModEntry>({
        {R"({"mod_id":"a","object":)" + obj + "}", R"({"mod_id":"a","object":)" + obj + "}"},
        {R"({"mod_id":"a","object":)" + obj + R"(,"os":[]})",
         R"({"mod_id":"a","object":)" + obj + "}"},
        {R"({"os":["osx","linux"],"file":"a.jar","mod_id":"a","object":)" + obj + "}",
         R"({"mod_id":"a","object":)" + obj + R"(,"os":["osx","linux"]})"},
        {R"(["a",)" + obj + "]", R"({"mod_id":"a","object":)" + obj + "}"},
        {R"(["a",)" + obj + R"(,["osx"]])",
         R"({"mod_id":"a","object":)" + obj + R"(,"os":["osx"]})"},
        {R"(["a"])", "error: invalid length 1, expected struct ModEntry with 3 elements"},
        {R"([])", "error: invalid length 0, expected struct ModEntry with 3 elements"},
        {R"(["a",)" + obj + R"(,[],1])", "error: trailing characters"},
        {R"({"mod_id":"a"})", "error: missing field `object`"},
        {R"({"os":[]})", "error: missing field `mod_id`"},
        {R"({"mod_id":"a","object":)" + obj + R"(,"os":null})",
         "error: invalid type: null, expected a sequence"},
        {R"({"mod_id":"a","mod_id":"a","object":)" + obj + "}", "error: duplicate field `mod_id`"},
    });
}

// An empty list applies everywhere; otherwise one listed name must equal the given one exactly.
// Neither "OSX" nor "osx " with its trailing space matches "osx".
TEST(ModEntry, AppliesToTheNamedSystems) {
    struct AppliesCase {
        std::vector<std::string> os;
        bool on_osx;
    };
    const AppliesCase cases[] = {
        {{}, true},
        {{"osx"}, true},
        {{"windows", "osx"}, true},
        {{"windows", "linux"}, false},
        {{"OSX"}, false},
        {{"osx "}, false},
    };
    for (const auto& c : cases) {
        ModEntry entry;
        entry.os = c.os;
        EXPECT_EQ(entry.applies_to_os("osx"), c.on_osx) << testing::PrintToString(c.os);
    }
    // Takes the name from the build configuration instead of spelling one out, so the check holds
    // on whichever system the tests are built for.
    ModEntry own;
    own.os = {std::string(build_config::OS_NAME)};
    EXPECT_TRUE(own.applies_to_current_os());
    // A list that names only some other system must exclude this one.
    own.os = {"no-such-system"};
    EXPECT_FALSE(own.applies_to_current_os());
}

// Texts are matched with their case. The map form {"always":null} is read too and written back as
// the plain string. Unlike the "type" of a rule, a mode cannot be given by its index, so 1 is an
// invalid type.
TEST(ResourceSyncModeJson, ReadsTheThreeTexts) {
    check_cases<ResourceSyncMode>({
        {R"("on_update")", R"("on_update")"},
        {R"("always")", R"("always")"},
        {R"("always_fast")", R"("always_fast")"},
        {R"({"always":null})", R"("always")"},
        {R"("Always")",
         "error: unknown variant `Always`, expected one of `on_update`, `always`, `always_fast`"},
        {R"("ON_UPDATE")",
         "error: unknown variant `ON_UPDATE`, expected one of `on_update`, `always`, "
         "`always_fast`"},
        {"1", "error: invalid type: integer `1`, expected variant identifier"},
    });
}

}  // namespace
}  // namespace instance::content
