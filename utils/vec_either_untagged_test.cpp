/*
 * Tests the key codec inside ConfigOption, then that record's own JSON shapes, the config type
 * names and the text of a hashing error. The key tests go through helpers that embed a key in a
 * record with a null value. The later tests compare complete error texts, so a change in wording
 * or in the reported column shows up here.
 */
#include "utils/vec_either_untagged.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/files.hpp"

namespace utils::vec_either_untagged {
namespace {

using files::ConfigOption;
using files::ConfigType;
using Key = std::vector<EitherUntagged>;

Key read_key(std::string_view text) {
    auto option = json::from_str<ConfigOption>(fmt::format(R"({{"key":{},"value":null}})", text));
    EXPECT_TRUE(option.has_value()) << text << ": " << option.error().text();
    // The expectation above only records a failure, so the empty key stands in for a result that
    // does not exist.
    return option ? option->key : Key{};
}

std::string write_key(const Key& key) {
    auto text = json::to_string(ConfigOption{key, nullptr});
    // Likewise non-fatal, which is why the next line checks `text` again before dereferencing it.
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

TEST(VecOrSingle, ReadsArraysOfStepsOrOneBareString) {
    // Index steps are spelled as std::uint64_t so that they select the variant's index
    // alternative.
    const std::pair<std::string_view, Key> cases[] = {
        {R"("a")", Key{"a"}},
        {R"(["a",0,"b"])", Key{"a", std::uint64_t{0}, "b"}},
        {"[]", Key{}},
        {R"([18446744073709551615])", Key{std::uint64_t{18446744073709551615u}}},
        {R"(["0"])", Key{"0"}},
        {R"("")", Key{""}},
    };
    for (const auto& [text, key] : cases) {
        EXPECT_EQ(read_key(text), key) << text;
    }
}

TEST(VecOrSingle, AnythingElseIsTheOuterShapesMismatch) {
    // The column is the end of the key's value, which is followed by
    // `,"value":null}` in every case.
    for (std::string_view text : {"5", "[-1]", "[1.5]", "null", "true", "{}", R"({"a":1})",
                                  R"([["a"]])", R"(["a",null])"}) {
        auto option =
            json::from_str<ConfigOption>(fmt::format(R"({{"key":{},"value":null}})", text));
        ASSERT_FALSE(option.has_value()) << text;
        EXPECT_EQ(option.error().message,
                  "data did not match any variant of untagged enum VecOrSingle")
            << text;
        // Seven characters precede the key's value, so `5` is reported at column 8 and `null` at
        // column 11.
        EXPECT_EQ(option.error().position, (json::Position{1, 7 + text.size()})) << text;
    }
}

TEST(VecOrSingle, WritesOneTextStepBareAndEveryOtherKeyAsAnArray) {
    const std::pair<Key, std::string_view> cases[] = {
        {Key{"a"}, R"("a")"},
        {Key{std::uint64_t{0}}, "[0]"},
        {Key{}, "[]"},
        {Key{"a", std::uint64_t{2}, "b"}, R"(["a",2,"b"])"},
        {Key{"a", "b"}, R"(["a","b"])"},
    };
    for (const auto& [key, text] : cases) {
        EXPECT_EQ(write_key(key), fmt::format(R"({{"key":{},"value":null}})", text));
        // The expected text is read back too, so each row checks both directions.
        EXPECT_EQ(read_key(text), key) << text;
    }
}

TEST(ConfigOptionShapes, ObjectAndArrayForms) {
    const ConfigOption expected{Key{"a", std::uint64_t{1}}, json::Value{{"x", true}}};
    // Fields may come in any order and the unknown `extra` is ignored.
    auto object = json::from_str<ConfigOption>(R"({"value":{"x":true},"extra":1,"key":["a",1]})");
    ASSERT_TRUE(object.has_value()) << object.error().text();
    EXPECT_EQ(*object, expected);
    // The array form has no names, so position decides: the key first, then the value.
    auto array = json::from_str<ConfigOption>(R"([["a",1],{"x":true}])");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, expected);

    // Columns mark where reading stopped. A missing field is noticed at the closing brace, column
    // 11; the duplicate at the end of the second `"key"`, column 16; the surplus element `2` at
    // its own column, 8.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {R"({"key":"a"})", "missing field `value` at line 1 column 11"},
        {R"({"value":1})", "missing field `key` at line 1 column 11"},
        {R"({"key":"a","key":"b","value":1})", "duplicate field `key` at line 1 column 16"},
        {R"(["a"])",
         "invalid length 1, expected struct ConfigOption with 2 elements at line 1 column 5"},
        {R"(["a",1,2])", "trailing characters at line 1 column 8"},
    };
    for (const auto& [text, message] : errors) {
        auto r = json::from_str<ConfigOption>(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().text(), message);
    }
}

TEST(ConfigOptionShapes, ConfigTypeTexts) {
    EXPECT_EQ(json::from_str<ConfigType>(R"("properties")").value(), ConfigType::Properties);
    // A type may also be an object with the name as its single key and null as the value.
    EXPECT_EQ(json::from_str<ConfigType>(R"({"yaml":null})").value(), ConfigType::Yaml);
    // Names are case-sensitive, and the column is the closing quote of the six-character text.
    EXPECT_EQ(
        json::from_str<ConfigType>(R"("TOML")").error().text(),
        "unknown variant `TOML`, expected one of `json`, `yaml`, `toml`, `properties` at line "
        "1 column 6");
    EXPECT_EQ(json::to_string(ConfigType::Toml).value(), R"("toml")");
    // The debug name is capitalised, unlike the lower-case name used in JSON.
    EXPECT_EQ(files::debug_name(ConfigType::Properties), "Properties");
    EXPECT_EQ(files::debug_name(ConfigType::Json), "Json");
}

TEST(ConfigOptionShapes, NullIsAValueNotAMissingOne) {
    auto option = json::from_str<ConfigOption>(R"({"key":"a","value":null})");
    ASSERT_TRUE(option.has_value()) << option.error().text();
    // An explicit null satisfies the required field and is written out again, whereas leaving
    // `value` out is an error.
    EXPECT_TRUE(option->value.is_null());
    EXPECT_EQ(json::to_string(*option).value(), R"({"key":"a","value":null})");
}

TEST(HashStructError, MessageWrapsTheCause) {
    // The cause has no position, so neither text below carries a line and column.
    files::HashStructError e{.cause = json::Error{"string is not valid UTF-8", std::nullopt}};
    EXPECT_EQ(e.message(), "failed to serialize value for hashing: string is not valid UTF-8");
    // The debug form shows the cause as a quoted string, without the sentence that message() puts
    // before it.
    EXPECT_EQ(e.debug(), R"(Serialize("string is not valid UTF-8"))");
}

}  // namespace
}  // namespace utils::vec_either_untagged
