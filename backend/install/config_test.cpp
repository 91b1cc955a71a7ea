/*
 * Tests the configuration editors with tables of golden cases and then through real files. A row
 * holds an input text, options written in JSON and the expected text or error message; run_cases
 * turns the options into values, edits the text by its type and compares. The limits of the YAML
 * and TOML readers are checked apart, with generated documents and a part of the message. The
 * ConfigFile fixture gives each file test its own temporary folder and runtime and runs the whole
 * task there, which covers reading, links, permissions and what is left after a failure.
 */
#include "backend/install/config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"

using utils::files::ConfigOption;
using utils::files::ConfigOptionTask;
using utils::files::ConfigType;

namespace backend::install {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using vantor::test::read_text_file;
using vantor::test::write_text_file;

// An option from its key and value in JSON: option(R"(["a",0])", "1").
ConfigOption option(std::string_view key, std::string_view value) {
    // An option is read from a two-element array, so the key ["a"] and the value 1 become
    // [["a"],1]. Both parts must be valid JSON, and a text value therefore needs its own quotes.
    auto parsed = json::from_str<ConfigOption>(fmt::format("[{},{}]", key, value));
    // EXPECT does not leave the function: a malformed option is reported with its source, and a
    // default one is returned in its place.
    EXPECT_TRUE(parsed.has_value()) << key << " " << value;
    return parsed.value_or(ConfigOption{});
}

// The name is printed with every failure, as many rows share one TEST. Each option is a pair of
// JSON texts, the key first.
struct Case {
    std::string name;
    std::string input;
    std::vector<std::pair<std::string, std::string>> options;
    // The edited text, or the error's message when `fails`.
    std::string expected;
    // Stands last with a default, so rows for successful edits can leave it out of their braces.
    bool fails = false;
};

// A row that succeeds or fails against expectation ends the table, because ASSERT returns from
// this function. A wrong text or message only marks its row, and the loop goes on.
void run_cases(ConfigType type, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        std::vector<ConfigOption> options;
        for (const auto& [key, value] : c.options) {
            options.push_back(option(key, value));
        }
        // Goes through the choice by type instead of naming an editor, so that choice is tested
        // too. No task is involved, so messages carry the option's key path but no file name.
        auto result = edit_config_text(type, c.input, options);
        if (c.fails) {
            // The streamed value is evaluated only when the assertion fails, which is just when
            // there is a result to read. The same holds for the error in the other branch.
            ASSERT_FALSE(result.has_value()) << c.name << ": " << *result;
            EXPECT_EQ(result.error().message(), c.expected) << c.name;
        } else {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
            EXPECT_EQ(*result, c.expected) << c.name;
        }
    }
}

constexpr std::string_view STRUCTURE = "invalid config file structure: ";

std::string structure(std::string_view text) {
    return fmt::format("{}{}", STRUCTURE, text);
}

// ---------------------------------------------------------------------------
// JSON

TEST(JsonConfig, GoldenEdits) {
    // The writer indents by two spaces and adds no final line feed. When ["a"] is set to {} and
    // then ["a","b"] to 1, the second option finds the object the first one made. Without the
    // first, a is appended as null and the next step meets no object, so that row expects an
    // error. For [1,2], index 2 equals the length and appends, while index 3 has no place. The
    // broken document is five characters long, which is why its end is reported at column 5.
    run_cases(
        ConfigType::Json,
        {
            {"new key in the default document", "{}", {{R"(["a"])", "1"}}, "{\n  \"a\": 1\n}"},
            {"keys keep their order, new ones go last",
             R"({"z":1,"a":{"k":true}})",
             {{R"(["m"])", R"("x")"}, {R"(["a","k"])", "false"}},
             "{\n  \"z\": 1,\n  \"a\": {\n    \"k\": false\n  },\n  \"m\": \"x\"\n}"},
            {"an index equal to the length appends",
             R"({"list":[1,2]})",
             {{R"(["list",2])", "3"}},
             "{\n  \"list\": [\n    1,\n    2,\n    3\n  ]\n}"},
            {"an index below the length replaces",
             R"({"list":[1,2]})",
             {{R"(["list",0])", R"({"x":null})"}},
             "{\n  \"list\": [\n    {\n      \"x\": null\n    },\n    2\n  ]\n}"},
            {"an empty key replaces the document",
             R"({"a":1})",
             {{"[]", "[true]"}},
             "[\n  true\n]"},
            {"options see the edits before them",
             "{}",
             {{R"(["a"])", "{}"}, {R"(["a","b"])", "1"}},
             "{\n  \"a\": {\n    \"b\": 1\n  }\n}"},
            {"a repeated key keeps the last value at the first place",
             R"({"a":1,"b":2,"a":3})",
             {{R"(["c"])", "4"}},
             "{\n  \"a\": 3,\n  \"b\": 2,\n  \"c\": 4\n}"},
            {"a missing key in the middle is no object",
             "{}",
             {{R"(["a","b"])", "1"}},
             structure(R"(expected object while applying option ["a","b"])"),
             true},
            {"an index past the end",
             R"({"list":[1,2]})",
             {{R"(["list",3])", "1"}},
             structure(R"(cannot access index while applying option ["list",3])"),
             true},
            {"an index into an object",
             R"({"a":{}})",
             {{R"(["a",0])", "1"}},
             structure(R"(expected array while applying option ["a",0])"),
             true},
            {"a key into a number",
             R"({"a":5})",
             {{R"(["a","b"])", "1"}},
             structure(R"(expected object while applying option ["a","b"])"),
             true},
            {"a document that does not parse",
             R"({"a":)",
             {{R"(["a"])", "1"}},
             "failed to parse/serialize config file: EOF while parsing a value at line 1 "
             "column 5",
             true},
        });
}

// ---------------------------------------------------------------------------
// YAML

TEST(YamlConfig, GoldenEdits) {
    // The document is written afresh from a value tree, so flow lists come out as blocks and 0x1F
    // as 31, with the key order kept. Text that looks like a number keeps its quotes, as "7" does
    // and the added "123". An alias becomes a copy of its own, so setting x under use to 2 leaves
    // the x under base at 1. The default document is null, which takes neither a name nor an index
    // but can be replaced whole through an empty key.
    run_cases(
        ConfigType::Yaml,
        {
            {"the default document is null",
             "---\n",
             {{R"(["a"])", "1"}},
             structure(R"(expected object while applying option ["a"])"),
             true},
            {"an index on the default document",
             "---\n",
             {{"[0]", "1"}},
             structure("expected array while applying option [0]"),
             true},
            {"an empty key replaces the document",
             "---\n",
             {{"[]", R"({"a":1,"b":[true]})"}},
             "a: 1\nb:\n  - true\n"},
            {"order kept and a list appended",
             "z: 1\nb: [x, y]\na: 2\n",
             {{R"(["b",2])", R"("z")"}, {R"(["new"])", "null"}},
             "z: 1\nb:\n  - x\n  - y\n  - z\na: 2\nnew: null\n"},
            {"scalars keep their types",
             "i: 5\nneg: -7\nf: 1.5\nn: ~\nt: True\ns: 'quoted 5'\nq: \"7\"\ninf: .inf\nhex: 0x1F\n"
             "plain: yes\n",
             {{R"(["added"])", R"("123")"}},
             "i: 5\nneg: -7\nf: 1.5\nn: null\nt: true\ns: quoted 5\nq: \"7\"\ninf: .inf\nhex: 31\n"
             "plain: yes\nadded: \"123\"\n"},
            {"aliases are expanded",
             "base: &b {x: 1}\nuse: *b\n",
             {{R"(["use","x"])", "2"}},
             "base:\n  x: 1\nuse:\n  x: 2\n"},
            {"a key into a scalar",
             "a: text\n",
             {{R"(["a","b"])", "1"}},
             structure(R"(expected object while applying option ["a","b"])"),
             true},
            {"an index past the end",
             "l: [1]\n",
             {{R"(["l",2])", "1"}},
             structure(R"(cannot access index while applying option ["l",2])"),
             true},
            {"two documents",
             "a: 1\n---\nb: 2\n",
             {{R"(["a"])", "1"}},
             "failed to parse/serialize config file: deserializing from YAML containing more "
             "than one document is not supported at line 2 column 1",
             true},
            {"a key twice",
             "a: 1\na: 2\n",
             {{R"(["a"])", "1"}},
             "failed to parse/serialize config file: duplicate entry with key \"a\" at line 2 "
             "column 1",
             true},
            {"a collection as a key",
             "? [1]\n: x\n",
             {{R"(["a"])", "1"}},
             "failed to parse/serialize config file: mapping keys must be scalars at line 1 "
             "column 3",
             true},
        });
}

TEST(YamlConfig, ReaderErrorsAndLimits) {
    // ASSERT returns from the lambda only, so one failing document does not keep the others from
    // being tried.
    auto fails_with = [](const std::string& text, std::string_view part) {
        auto result = edit_yaml_config(text, std::vector{option(R"(["a"])", "1")});
        // Some of the documents are far over a hundred thousand characters long, so only the start
        // is printed.
        ASSERT_FALSE(result.has_value()) << text.substr(0, 40);
        EXPECT_EQ(result.error().kind, ConfigTaskError::Kind::ParseYamlConfig);
        EXPECT_NE(result.error().message().find(part), std::string::npos)
            << result.error().message();
        // The parse kinds wrap the reader's own text, so a source must be present.
        EXPECT_TRUE(result.error().source().has_value());
    };
    // The list is never closed. Only the shared prefix is compared, not the reader's wording.
    fails_with("a: [1, 2\n", "failed to parse/serialize config file: ");
    // Deep nesting ends in an error, not in a recursion without end.
    fails_with(std::string(100'000, '[') + "1" + std::string(100'000, ']'),
               "recursion limit exceeded");
    // Nesting without brackets: each key stands one space deeper than the one before, so 300 lines
    // give about 300 levels, well past the limit of 128.
    std::string deep_blocks;
    for (int i = 0; i < 300; ++i) {
        deep_blocks += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
    }
    fails_with(deep_blocks, "recursion limit exceeded");
    // Aliases of aliases: every level doubles the document.
    std::string laughs = "a0: &a0 [x, x]\n";
    // Level a0 holds 2 texts, a1 holds 4 and a2 holds 8, so a39 would hold 2 to the power of 40,
    // about a trillion, from forty short lines. The nesting stays near 40 levels, under the depth
    // limit, so the number of values has to be limited as well.
    for (int i = 1; i < 40; ++i) {
        laughs += fmt::format("a{}: &a{} [*a{}, *a{}]\n", i, i, i - 1, i - 1);
    }
    fails_with(laughs, "document expands to too many values");
}

// ---------------------------------------------------------------------------
// TOML

TEST(TomlConfig, GoldenEditsKeepTheLayout) {
    // Holds tabs, a comment line, a comment behind a value and a blank line between sections. Each
    // row that uses it changes or adds one line and expects all the others back byte for byte.
    const std::string forge =
        "# Client settings\n[client]\n\t#Show the FPS\n\tshowFps = false\n"
        "\tscale = 1.0 # default\n\n[server]\n\tport = 25565\n";
    // Additions follow the way their surroundings are written. In an empty file ["a","b"] opens
    // the section [a]; beside a.b = 1 the key c is added as a.c; an inline table grows inside its
    // braces. A new root key has to stand above the first header, since below it the key would
    // belong to that section. In the multi-line array the 3 goes right after the 2, and the final
    // comma and the comment on the 1 remain. The row with CRLF ends without a line feed, and so
    // does its result.
    run_cases(
        ConfigType::Toml,
        {
            {"a new table in an empty file", "", {{R"(["a","b"])", "1"}}, "[a]\nb = 1\n"},
            {"a value replaced, comments and spacing kept",
             forge,
             {{R"(["client","showFps"])", "true"}},
             "# Client settings\n[client]\n\t#Show the FPS\n\tshowFps = true\n"
             "\tscale = 1.0 # default\n\n[server]\n\tport = 25565\n"},
            {"a new key goes after the section's last entry, indented like it",
             forge,
             {{R"(["client","vsync"])", R"("on")"}},
             "# Client settings\n[client]\n\t#Show the FPS\n\tshowFps = false\n"
             "\tscale = 1.0 # default\n\tvsync = \"on\"\n\n[server]\n\tport = 25565\n"},
            {"a new root key goes above the first header and its comments",
             forge,
             {{R"(["version"])", "2"}},
             "version = 2\n# Client settings\n[client]\n\t#Show the FPS\n\tshowFps = false\n"
             "\tscale = 1.0 # default\n\n[server]\n\tport = 25565\n"},
            {"a new root key after the root's entries",
             "a = 1 # one\n\n[s]\nx = 1\n",
             {{R"(["b"])", "2"}},
             "a = 1 # one\nb = 2\n\n[s]\nx = 1\n"},
            {"a key into an empty section",
             "[s]\n# nothing yet\n",
             {{R"(["s","k"])", "1"}},
             "[s]\nk = 1\n# nothing yet\n"},
            {"a new sub-table of a section",
             "[a]\nx = 1\n",
             {{R"(["a","n","m"])", "1"}},
             "[a]\nx = 1\n\n[a.n]\nm = 1\n"},
            {"a key of a table only implied by a header",
             "[a.b]\nx = 1\n",
             {{R"(["a","y"])", "2"}},
             "[a.b]\nx = 1\n\n[a]\ny = 2\n"},
            {"a dotted table grows with dotted keys",
             "a.b = 1\nz = 0\n",
             {{R"(["a","c"])", "2"}},
             "a.b = 1\na.c = 2\nz = 0\n"},
            {"a dotted table inside a section",
             "[s]\nt.x = 1\n",
             {{R"(["s","t","y","z"])", "2"}},
             "[s]\nt.x = 1\nt.y.z = 2\n"},
            {"an object value becomes an inline table in its own order",
             "",
             {{R"(["t"])", R"({"z":1,"a":"s","e":{},"l":[1.5,[true]]})"}},
             "t = { z = 1, a = \"s\", e = {}, l = [1.5, [true]] }\n"},
            {"an inline table gets an entry",
             "t = { x = 1 } # c\nu = {}\n",
             {{R"(["t","y"])", "2"}, {R"(["u","k"])", R"("v")"}},
             "t = { x = 1, y = 2 } # c\nu = { k = \"v\" }\n"},
            {"dotted keys inside braces",
             "q = { s.t = 1 }\n",
             {{R"(["q","s","u"])", "2"}, {R"(["q","n","m"])", "3"}},
             "q = { s.t = 1, s.u = 2, n.m = 3 }\n"},
            {"a dotted key inside braces replaced",
             "q = { r = 0, s.t = 1, s.u = 2 }\n",
             {{R"(["q","s"])", "3"}},
             "q = { r = 0, s = 3 }\n"},
            {"arrays: append, replace",
             "l = [1, 2] # c\ne = []\n",
             {{R"(["l",2])", "3"}, {R"(["l",0])", "9"}, {R"(["e",0])", R"("x")"}},
             "l = [9, 2, 3] # c\ne = [\"x\"]\n"},
            {"a multi-line array keeps its comments",
             "l = [\n  1, # one\n  2,\n]\n",
             {{R"(["l",2])", "3"}},
             "l = [\n  1, # one\n  2, 3,\n]\n"},
            {"inside arrays containers are made as needed",
             "l = [{ a = 1 }]\n",
             {{R"(["l",0,"b"])", "2"}, {R"(["l",1,"x",0])", "1"}, {R"(["l",0,"c","d"])", "4"}},
             "l = [{ a = 1, b = 2, c = { d = 4 } }, { x = [1] }]\n"},
            {"a table replaced by a value",
             "[s]\nx = 1\n[s.t]\ny = 2\n[u]\nz = 3\n",
             {{R"(["s"])", "5"}},
             "s = 5\n[u]\nz = 3\n"},
            {"an array of tables replaced by a value",
             "a = 1\n[[p]]\nx = 1\n[[p]]\nx = 2\n",
             {{R"(["p"])", "[1]"}},
             "a = 1\np = [1]\n"},
            {"line endings and a missing last line feed kept",
             "a = 1\r\n[s]\r\nx = 1",
             {{R"(["s","y"])", "2"}, {R"(["b"])", "3"}},
             "a = 1\r\nb = 3\r\n[s]\r\nx = 1\r\ny = 2"},
            {"a byte-order mark stays",
             "\xEF\xBB\xBF"
             "a = 1\n",
             {{R"(["a"])", "2"}},
             "\xEF\xBB\xBF"
             "a = 2\n"},
            {"texts and keys are quoted and escaped",
             "\"ключ\" = 'старое'\n",
             {{R"(["ключ"])", R"("новое \"q\" \\ \n")"}, {R"(["my key"])", "-1"}},
             "\"ключ\" = \"новое \\\"q\\\" \\\\ \\n\"\n\"my key\" = -1\n"},
            {"a later option sees an earlier one",
             "",
             {{R"(["a","b"])", "1"}, {R"(["a","c"])", "2"}},
             "[a]\nb = 1\nc = 2\n"},
        });
}

TEST(TomlConfig, StructureErrors) {
    // A name that meets a plain value asks for a table, but inside an array for an inline table.
    // An array of tables counts as neither an array nor a table, so both an index and a name into
    // it fail. The large integer is one above 9223372036854775807, the highest signed 64-bit
    // value. It and the null come without a key path, unlike the other rows. In ["l",0,1] index 0
    // may append to the empty list, but the array made there is empty too, so index 1 is refused.
    run_cases(ConfigType::Toml,
              {
                  {"an index after a missing key",
                   "",
                   {{R"(["a",0])", "1"}},
                   structure(R"(expected array while applying option ["a",0])"),
                   true},
                  {"a new table cannot hold an index",
                   "",
                   {{R"(["a","b",0])", "1"}},
                   structure(R"(expected array while applying option ["a","b",0])"),
                   true},
                  {"null gets no option context",
                   "",
                   {{R"(["a"])", "[1,null]"}},
                   structure("TOML config values cannot be null"),
                   true},
                  {"an integer above the signed range",
                   "",
                   {{R"(["a"])", "9223372036854775808"}},
                   structure("TOML integer is too large"),
                   true},
                  {"a key into a value",
                   "a = 1\n",
                   {{R"(["a","b"])", "1"}},
                   structure(R"(expected table while applying option ["a","b"])"),
                   true},
                  {"an index into a value",
                   "a = 1\n",
                   {{R"(["a",0])", "1"}},
                   structure(R"(expected array while applying option ["a",0])"),
                   true},
                  {"an index into a table",
                   "[a]\n",
                   {{R"(["a",0])", "1"}},
                   structure(R"(expected array while applying option ["a",0])"),
                   true},
                  {"an array of tables is no array value",
                   "[[p]]\nx = 1\n",
                   {{R"(["p",0,"x"])", "1"}},
                   structure(R"(expected array while applying option ["p",0,"x"])"),
                   true},
                  {"an array of tables is no table",
                   "[[p]]\nx = 1\n",
                   {{R"(["p","x"])", "1"}},
                   structure(R"(expected table while applying option ["p","x"])"),
                   true},
                  {"an index past the end",
                   "l = [1]\n",
                   {{R"(["l",2])", "1"}},
                   structure(R"(cannot access index while applying option ["l",2])"),
                   true},
                  {"a new array needs index 0",
                   "l = []\n",
                   {{R"(["l",0,1])", "1"}},
                   structure(R"(cannot access index while applying option ["l",0,1])"),
                   true},
                  {"a key into a value inside an array",
                   "l = [1]\n",
                   {{R"(["l",0,"k"])", "1"}},
                   structure(R"(expected inline table while applying option ["l",0,"k"])"),
                   true},
                  {"the whole document",
                   "a = 1\n",
                   {{"[]", R"({"a":2})"}},
                   structure("the whole TOML document cannot be replaced while applying option []"),
                   true},
              });
}

TEST(TomlConfig, ReaderErrorsAndLimits) {
    auto fails_with = [](const std::string& text, std::string_view part) {
        auto result = edit_toml_config(text, std::vector{option(R"(["a"])", "1")});
        ASSERT_FALSE(result.has_value()) << text.substr(0, 40);
        EXPECT_EQ(result.error().kind, ConfigTaskError::Kind::ParseTomlConfig);
        // TOML has its own wording, without "serialize", so the start of the message is checked as
        // well as the part.
        EXPECT_TRUE(result.error().message().starts_with("failed to parse config file: "))
            << result.error().message();
        EXPECT_NE(result.error().message().find(part), std::string::npos)
            << result.error().message();
    };
    fails_with("a = ", "at line 1");
    // TOML forbids defining a key twice, and the error names the second definition. The text must
    // parse before an option is applied, so setting a does not hide the repetition.
    fails_with("a = 1\na = 2\n", "at line 2");
    // Hostile nesting is refused before the reader builds it.
    std::string dotted = "a";
    // Makes a key of 200,001 parts without a single bracket, so the depth has to be counted over
    // dots too. It is used once as a key and once as a header.
    for (int i = 0; i < 200'000; ++i) {
        dotted += ".a";
    }
    fails_with(dotted + " = 1\n", "nesting deeper than 128 levels");
    fails_with("[" + dotted + "]\n", "nesting deeper than 128 levels");
    fails_with("x = " + std::string(1000, '[') + std::string(1000, ']') + "\n", "nesting deeper");
    // The 100 braces alone would stay under the limit of 128. Only together with the levels of the
    // two-part keys a.b does the depth pass it.
    std::string inline_tables = "x = ";
    for (int i = 0; i < 100; ++i) {
        inline_tables += "{ a.b = ";
    }
    fails_with(inline_tables + "1" + std::string(100, '}') + "\n", "nesting deeper");
    // Brackets in texts and comments are no nesting.
    std::string brackets = "s = \"" + std::string(300, '[') + "\"\n# " + std::string(300, '{') +
                           "\nm = \"\"\"\n" + std::string(300, '[') + "\"\"\"\n";
    // Each run of 300 brackets is longer than the limit, so counting the one in the string, in the
    // comment or in the multi-line string would refuse this document.
    EXPECT_TRUE(edit_toml_config(brackets, std::vector{option(R"(["b"])", "1")}));
    // Nesting just within the limit reads.
    std::string fine = "a";
    // Gives 101 key parts, which with the two array levels below makes 103, still under 128.
    for (int i = 0; i < 100; ++i) {
        fine += ".a";
    }
    // The comment ends in a lone quote mark, which must not be taken for the start of a string.
    EXPECT_TRUE(edit_toml_config(fine + " = [[1]] # \"\n", std::vector{option(R"(["b"])", "1")}));
}

// ---------------------------------------------------------------------------
// Properties

TEST(PropertiesConfig, GoldenEdits) {
    // The line "a: 1" comes first, so the added c gets a colon although b uses "=", and the CRLF
    // turns into a plain line feed. The rewritten name line loses its indentation and the blanks
    // around its separator. A line starting with # is no setting, so c is appended even though "#
    // c=1" mentions it. In the row with k twice the key is given as a bare text instead of a list,
    // and works as a path of one step. Two names or an index have no counterpart in a flat file
    // and are refused.
    run_cases(
        ConfigType::Properties,
        {
            {"separator of the first line, CRLF dropped",
             "a: 1\r\nb=2",
             {{R"(["c"])", "true"}},
             "a: 1\nb=2\nc:true\n"},
            {"only the first of two lines is replaced",
             "k=1\nk=2\n",
             {{R"("k")", "3"}},
             "k=3\nk=2\n"},
            {"the line's own separator, its blanks gone",
             "  name = old\nx:1\n",
             {{R"(["name"])", R"("new value")"}},
             "name=new value\nx:1\n"},
            {"comments and blank lines stay",
             "# c=1\n! d:2\n\nx=1\n",
             {{R"(["y"])", "2"}, {R"(["c"])", "3"}},
             "# c=1\n! d:2\n\nx=1\ny=2\nc=3\n"},
            {"numbers as JSON writes them",
             "",
             {{R"(["i"])", "10"}, {R"(["n"])", "-3"}, {R"(["f"])", "1.5"}, {R"(["b"])", "false"}},
             "i=10\nn=-3\nf=1.5\nb=false\n"},
            {"an empty key is a key", "=v\n", {{R"([""])", R"("w")"}}, "=w\n"},
            {"two keys",
             "",
             {{R"(["a","b"])", "1"}},
             structure(
                 R"(properties config keys must be a single string while applying option ["a","b"])"),
             true},
            {"an index",
             "",
             {{"[0]", "1"}},
             structure("properties config keys must be a single string while applying option [0]"),
             true},
            {"null",
             "",
             {{R"(["a"])", "null"}},
             structure(
                 R"(properties config values must be strings, booleans, or numbers while applying option ["a"])"),
             true},
            {"an object",
             "",
             {{R"(["a"])", "{}"}},
             structure(
                 R"(properties config values must be strings, booleans, or numbers while applying option ["a"])"),
             true},
        });
}

TEST(PropertiesConfig, SplitLine) {
    using Split = std::optional<std::pair<std::string, char>>;
    // An empty key, as in "=v", is a result of its own and differs from no result, which comments,
    // blank lines and lines without a separator give. In "  key : v=1" the first separator wins,
    // so the "=" in the value plays no part.
    const std::vector<std::pair<std::string, Split>> cases = {
        {"key=value", Split{{"key", '='}}},
        {"  key : v=1", Split{{"key", ':'}}},
        {"\xE3\x80\x80key\t= v", Split{{"key", '='}}},  // an ideographic space first
        {"=v", Split{{"", '='}}},
        {"#a=1", std::nullopt},
        {"  !a=1", std::nullopt},
        {"novalue", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(split_property_line(line), expected) << line;
    }
}

// ---------------------------------------------------------------------------
// Files

class ConfigFile : public ::testing::Test {
  protected:
    // Blocks until the task is done, so a test can look at the folder straight afterwards. All
    // options go into one task and are applied in the given order.
    std::expected<void, ConfigTaskError> run(ConfigType type, fs::path path,
                                             std::vector<ConfigOption> options) {
        return runtime_.block_on(run_config_option_task(ConfigOptionTask{path, options, type}));
    }

    // Declared before the runtime and therefore destroyed after it, so the folder is still there
    // while the runtime shuts down.
    vantor::test::TemporaryDir dir_;
    utils::runtime::Runtime runtime_{2};
};

TEST_F(ConfigFile, AMissingFileIsCreatedFromTheDefault) {
    auto path = dir_.path() / "options.json";
    // There is no file, so the edit starts from {} and the key can be added at once.
    ASSERT_TRUE(run(ConfigType::Json, path, {option(R"(["a"])", "1")}));
    EXPECT_EQ(read_text_file(path), "{\n  \"a\": 1\n}");

    // Properties start from an empty text, which has no line to take a separator from, so "=" is
    // used. Unlike the JSON result, this one ends with a line feed.
    auto props = dir_.path() / "server.properties";
    ASSERT_TRUE(run(ConfigType::Properties, props, {option(R"(["motd"])", R"("hi")")}));
    EXPECT_EQ(read_text_file(props), "motd=hi\n");
}

TEST_F(ConfigFile, AMissingFolderIsNotCreated) {
    auto path = dir_.path() / "config" / "mod.toml";
    auto result = run(ConfigType::Toml, path, {option(R"(["a"])", "1")});
    ASSERT_FALSE(result);
    // The edit itself succeeds, because a missing file starts from the empty default. The failure
    // comes from the check of the parent folder before writing, hence the write kind and not the
    // read kind.
    EXPECT_EQ(result.error().message(), "failed to write config file: No such file or directory");
    EXPECT_FALSE(fs::exists(dir_.path() / "config"));
}

TEST_F(ConfigFile, StructureErrorsNameTheFileAndLeaveIt) {
    auto path = dir_.path() / "options.json";
    write_text_file(path, "{\"keep\":true}");
    // The first option is valid and already changes the tree in memory; the second fails because a
    // is missing and becomes null. None of the two may reach the disk.
    auto result =
        run(ConfigType::Json, path, {option(R"(["x"])", "1"), option(R"(["a","b"])", "1")});
    ASSERT_FALSE(result);
    // Shows the order in which the message is put together: the kind's wording, the type and path
    // of the file, the reason and last the key path.
    EXPECT_EQ(result.error().message(),
              fmt::format("invalid config file structure: Json config {}: expected object while "
                          "applying option [\"a\",\"b\"]",
                          path.string()));
    EXPECT_EQ(read_text_file(path), "{\"keep\":true}");

    auto toml = dir_.path() / "mod.toml";
    // The null error has no key path but still gets the type and path of the file. The edit fails
    // before anything is written, so the missing file must not appear either.
    result = run(ConfigType::Toml, toml, {option(R"(["a"])", "null")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("invalid config file structure: Toml config {}: TOML config values "
                          "cannot be null",
                          toml.string()));
    EXPECT_FALSE(fs::exists(toml));
}

TEST_F(ConfigFile, ReadFailures) {
    auto folder = dir_.path() / "folder.yml";
    // A folder can be examined, so the task goes on to read it and fails there, instead of
    // starting from the default text.
    fs::create_directory(folder);
    auto result = run(ConfigType::Yaml, folder, {option(R"(["a"])", "1")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to read config file: Is a directory");
    // The text is the operating system's message, not a wrapped reader's error, so there is no
    // source.
    EXPECT_FALSE(result.error().source().has_value());

    auto latin1 = dir_.path() / "latin1.properties";
    // In Latin-1 the byte E9 is a letter, but in UTF-8 it opens a three-byte character, and the
    // line feed after it cannot continue one.
    write_text_file(latin1, "name=caf\xE9\n");
    result = run(ConfigType::Properties, latin1, {option(R"(["a"])", "1")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "failed to read config file: stream did not contain valid UTF-8");
    // The refused file must still hold its original byte.
    EXPECT_EQ(read_text_file(latin1), "name=caf\xE9\n");
}

TEST_F(ConfigFile, TheFileIsReplacedWholeWithItsMode) {
    auto path = dir_.path() / "mod.toml";
    write_text_file(path, "# kept\na = 1\n");
    // Differs from the common modes 0644 and 0600, so a new file with default permissions would be
    // noticed below.
    fs::permissions(path, fs::perms(0640));
    // A second name for the old file: a write in place would change it too.
    auto old_name = dir_.path() / "old.toml";
    fs::create_hard_link(path, old_name);

    ASSERT_TRUE(run(ConfigType::Toml, path, {option(R"(["a"])", "2")}));
    EXPECT_EQ(read_text_file(path), "# kept\na = 2\n");
    // The second name still leads to the old text, so the path must now name a different file.
    EXPECT_EQ(read_text_file(old_name), "# kept\na = 1\n");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    // A name with ".tmp." in it would be a temporary file that was neither renamed nor removed.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

TEST_F(ConfigFile, ALinkIsWrittenThrough) {
    auto real = dir_.path() / "real.properties";
    write_text_file(real, "a=1\n");
    auto link = dir_.path() / "link.properties";
    // The link holds a relative name, so it must be resolved from the link's own folder. The
    // working folder of the test has no such file.
    fs::create_symlink("real.properties", link);
    ASSERT_TRUE(run(ConfigType::Properties, link, {option(R"(["a"])", "2")}));
    // symlink_status looks at the link itself, where status would follow it. A rename over the
    // link would leave a regular file here and fail this check.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(read_text_file(real), "a=2\n");
}

TEST_F(ConfigFile, TasksOnOneFileSeeEachOther) {
    auto path = dir_.path() / "config.yml";
    // The file does not exist yet and the YAML default is null, so an empty key has to put an
    // object there first; a name would be refused.
    ASSERT_TRUE(run(ConfigType::Yaml, path, {option("[]", R"({"a":1})")}));
    // The second task reads back what the first one wrote, so a survives and b goes after it.
    ASSERT_TRUE(run(ConfigType::Yaml, path, {option(R"(["b"])", R"([1,"two"])")}));
    EXPECT_EQ(read_text_file(path), "a: 1\nb:\n  - 1\n  - two\n");
}

}  // namespace
}  // namespace backend::install
