/*
 * Checks the lookup of single characters and the conversion of whole texts. The first two tests
 * call the lookup directly, one with chosen characters and one across the whole range up to
 * U+FFFF. The last two go through the UTF-8 decoder, first with valid text and then with malformed
 * bytes that must vanish without taking their valid neighbours along.
 */
#include "utils/text/transliterate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace utils::transliterate {
namespace {

struct CharCase {
    char32_t code_point;
    // A std::string and not a C string, because the expected text for U+0000 is one NUL character,
    // which a C string would turn into an empty text.
    std::string ascii;
};

TEST(TransliterateChar, GivesTheTableEntry) {
    const CharCase cases[] = {
        {U'é', "e"},
        {U'ß', "ss"},
        {U'Æ', "AE"},
        {U'Ж', "Zh"},
        {U'й', "i"},
        {U'ё', "io"},
        {U'щ', "shch"},
        {U'я', "ia"},
        {U'ъ', ""},
        {U'ь', "'"},
        {U'中', "Zhong "},
        {U'€', "EUR"},
        {U'\u2013', "-"},
        {U'\u00A0', " "},
        {U'\u3000', " "},
        // ASCII stands for itself, control characters included.
        {U'A', "A"},
        {U'~', "~"},
        {U'\0', std::string(1, '\0')},
        {U'\x7F', "\x7F"},
        // The last code point kept, and what lies beyond it.
        {U'\uFFFE', ""},
        {U'\uFFFF', ""},
        {U'\U0001F600', ""},
        {0x110000, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transliterate_char(c.code_point), c.ascii)
            << "U+" << std::hex << static_cast<unsigned>(c.code_point);
    }
}

TEST(TransliterateChar, EveryEntryOfThePlaneIsAscii) {
    // Runs one past U+FFFE, the last code point with an entry, so the bounds check is exercised as
    // well as the table.
    for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
        for (char c : transliterate_char(cp)) {
            // Where char is signed, a byte of 0x80 or more is negative and would pass the
            // comparison without the cast.
            ASSERT_LT(static_cast<unsigned char>(c), 0x80)
                << "U+" << std::hex << static_cast<unsigned>(cp);
        }
    }
}

TEST(ToAscii, TransliteratesWholeTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"Мой сервер", "Moi server"},
        {"中文", "Zhong Wen "},
        {"Ключ", "Kliuch"},
        {"Æneid", "AEneid"},
        {"a😀b", "ab"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(to_ascii(in), out) << in;
    }
}

TEST(ToAscii, SkipsBytesThatAreNotUtf8) {
    // Literals are split after an escape where needed: in "\x80b" the b would be read as a further
    // hexadecimal digit.
    const std::pair<std::string, std::string> cases[] = {
        {"a\x80"
         "b",
         "ab"},          // stray continuation byte
        {"a\xC3", "a"},  // truncated at the end
        {"\xC3(", "("},  // lead byte without its continuation
        {"\xC0\xAF"
         "x",
         "x"},  // overlong "/"
        {"\xED\xA0\x80"
         "y",
         "y"},  // surrogate
        {"\xF4\x90\x80\x80"
         "z",
         "z"},  // above U+10FFFF
        {"\xFF\xFE"
         "\xC3\xA9",
         "e"},  // invalid lead bytes, then "é"
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(to_ascii(in), out);
    }
}

}  // namespace
}  // namespace utils::transliterate
