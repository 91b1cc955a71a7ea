/*
 * Converts UTF-8 to ASCII with its own strict decoder and a generated lookup table. The decoder
 * hands over one code point per call, or nothing for a byte it rejects, and moves the shared
 * position either way. The lookup then gives a view of static text, possibly empty, that is
 * appended to the result.
 */
#include "utils/transliterate.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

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
        // The explicit length makes U+0000 a one-character view instead of an empty one.
        return {&ascii[code_point], 1};
    }
    if (code_point > table::LAST_CODE_POINT) {
        return {};
    }
    const std::uint32_t packed = table::ENTRIES[code_point];
    return {table::TEXT + (packed >> 8), packed & 0xFF};
}

// Requires `at` to be below the size of `text`. Moves it by the full sequence on success and by
// exactly one byte on failure, so callers can loop on it.
std::optional<char32_t> next_utf8_char(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // Sequence length, the lead byte's payload and the smallest value that
    // needs this length (anything less is an overlong form).
    struct Form {
        std::size_t length;
        char32_t value;
        char32_t smallest;
    };
    std::optional<Form> form;
    if ((lead & 0xE0) == 0xC0) {
        form = Form{2, char32_t{lead} & 0x1F, 0x80};
    } else if ((lead & 0xF0) == 0xE0) {
        form = Form{3, char32_t{lead} & 0x0F, 0x800};
    } else if ((lead & 0xF8) == 0xF0) {
        form = Form{4, char32_t{lead} & 0x07, 0x10000};
    }
    // Left without a form are stray continuation bytes, 0x80 to 0xBF, and leads from 0xF8 up.
    if (!form) {
        ++at;
        return std::nullopt;
    }
    auto [length, value, smallest] = *form;
    // Subtracting keeps the test free of overflow, and `at` is below the size.
    if (text.size() - at < length) {
        ++at;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            // Skipping just the lead lets the byte that broke the sequence be read afresh: in C3
            // 28 the "(" survives.
            ++at;
            return std::nullopt;
        }
        // Each continuation byte adds 6 bits: C3 A9 starts with 3 and becomes 0xE9, "é".
        value = value << 6 | (next & 0x3F);
    }
    // C0 AF decodes to 0x2F, below 0x80, and is overlong; ED A0 80 gives the surrogate 0xD800; F4
    // 90 80 80 gives 0x110000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return value;
}

std::string to_ascii(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        if (auto c = next_utf8_char(utf8, at)) {
            out += transliterate_char(*c);
        }
    }
    return out;
}

}  // namespace utils::transliterate
