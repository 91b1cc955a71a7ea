/*
 * Tests the key codec through ConfigOption, the record that uses it, so that errors and positions
 * are those a reader of a whole document would see. Two helpers wrap a key's JSON in such a record
 * and take it out again. The tests cover accepted shapes, rejected ones and the round trip.
 */
#include "utils/text/vec_either_untagged.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/files/files.hpp"

namespace utils::vec_either_untagged {
namespace {

using files::ConfigOption;
using Key = std::vector<EitherUntagged>;

Key read_key(std::string_view text) {
    // Doubled braces are fmt's escape for literal ones; the single pair receives the key's JSON.
    auto option = json::from_str<ConfigOption>(fmt::format(R"({{"key":{},"value":null}})", text));
    EXPECT_TRUE(option.has_value()) << text << ": " << option.error().text();
    // EXPECT_TRUE does not stop the helper, so a failed read has to return something without
    // touching the empty result.
    return option ? option->key : Key{};
}

std::string write_key(const Key& key) {
    auto text = json::to_string(ConfigOption{key, nullptr});
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

TEST(VecOrSingle, ReadsArraysOfStepsOrOneBareString) {
    // The large number is the highest 64-bit unsigned value. The string "0" must stay a name and
    // not become an index.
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
        // The prefix `{"key":` has 7 characters, so for `[-1]`, 4 characters long, the error is at
        // column 11, its closing bracket.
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
        // Reading the written text back guards the round trip, including the one-index key that
        // has to stay an array.
        EXPECT_EQ(read_key(text), key) << text;
    }
}

}  // namespace
}  // namespace utils::vec_either_untagged
