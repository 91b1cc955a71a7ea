/*
 * Decodes UTF-8 one character at a time and appends the ASCII text looked up for each, taking
 * ASCII from a local array and the rest from generated tables, so the returned views point into
 * static storage.
 */
#include "utils/text/transliterate.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "utils/text/text.hpp"

namespace utils::transliterate {

namespace table {
// Defined in the generated transliterate_table.cpp.
extern const std::size_t LAST_CODE_POINT;
extern const char TEXT[];
extern const std::uint32_t ENTRIES[];
}  // namespace table

std::string_view transliterate_char(char32_t code_point) {
    if (code_point < 0x80) {
        // Static storage for the one-character views of ASCII.
        static const auto ascii = [] {
            std::array<char, 0x80> chars{};
            for (std::size_t i = 0; i < chars.size(); ++i) {
                chars[i] = static_cast<char>(i);
            }
            return chars;
        }();
        return {&ascii[code_point], 1};
    }
    if (code_point > table::LAST_CODE_POINT) {
        return {};
    }
    // The low 8 bits hold the length and the upper 24 the offset into TEXT: 0x00012C05 means 5
    // characters from offset 300.
    const std::uint32_t packed = table::ENTRIES[code_point];
    return {table::TEXT + (packed >> 8), packed & 0xFF};
}

std::string to_ascii(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // The loop has no step of its own: the decoder has to move `at` past invalid bytes too, or it
    // would not end.
    for (std::size_t at = 0; at < utf8.size();) {
        if (auto c = text::next_utf8_char(utf8, at)) {
            out += transliterate_char(*c);
        }
    }
    return out;
}

}  // namespace utils::transliterate
