/*
 * Checks trimming, the white-space property and UTF-8 decoding with tables of inputs and expected
 * results. The decoder is reached through is_valid_utf8 and lossy_utf8, which run on the same rows
 * so that their verdicts are compared on equal input.
 */
#include "utils/text/text.hpp"

#include <gtest/gtest.h>

namespace utils::text {
namespace {

TEST(Text, TrimsEveryUnicodeWhiteSpaceAtBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u00A0\u3000name\u2028\u205F", "name"},
        {"\u0085", ""},
        {"", ""},
        // U+200B ZERO WIDTH SPACE is not White_Space.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        // A stray byte stops the trimming rather than being eaten.
        {"\xA0x", "\xA0x"},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(trim_white_space(in), out) << in;
    }
}

TEST(Text, WhiteSpaceProperty) {
    for (char32_t c : {U'\t', U' ', U'\u0085', U'\u1680', U'\u2000', U'\u200A', U'\u3000'}) {
        // The cast prints the code point as a number; C++20 deletes streaming a char32_t to a
        // narrow stream.
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    // Apart from 'a', these are invisible or format characters that lack the property, so they
    // must not be trimmed.
    for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u00AD'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(Text, Utf8ValidityAndLossyDecoding) {
    struct Case {
        std::string_view bytes;
        bool valid;
        std::string_view lossy;
    };
    // The row with the stray byte splits its literals because a hex escape takes every hex digit
    // that follows, and "b" is one. The invalid rows expect one U+FFFD for each refused byte, not
    // one for each sequence.
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\u00e9\u4e2d\U0001F600", true, "\u00e9\u4e2d\U0001F600"},
        {"a\x80"
         "b",
         false,
         "a\uFFFD"
         "b"},                                                    // stray continuation byte
        {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong form
        {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"x\xE4\xB8", false, "x\uFFFD\uFFFD"},                    // truncated at the end
        {"\xFF", false, "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
    }
}

}  // namespace
}  // namespace utils::text
