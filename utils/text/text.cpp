/*
 * Decodes and checks UTF-8 and trims white space from it. next_utf8_char is the one decoder:
 * is_valid_utf8 stops at its first failure, while lossy_utf8 carries on and writes a replacement.
 * Both loops end because the decoder moves the position forward by at least one byte, even on bad
 * input. Trimming does not decode; it matches the encoded characters in WHITE_SPACE against the
 * ends.
 */
#include "utils/text/text.hpp"

#include <array>
#include <cstdint>

namespace utils::text {

namespace {

// Every character with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

}  // namespace

// Covers the same 25 characters as WHITE_SPACE, as code points; a change to one must be made in
// the other.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // UTF-8 sequences synchronise: a prefix or suffix that spells a whole
    // white-space character is that character, never part of a longer one.
    for (bool trimmed = true; trimmed;) {
        // One pass tries each character once in table order, so passes repeat until one removes
        // nothing. With " \tx" the first pass tries the tab before the space and removes only the
        // space; the second removes the tab.
        trimmed = false;
        for (auto space : WHITE_SPACE) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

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
    // No form fits a continuation byte (0x80 to 0xBF) or a byte from 0xF8 up.
    if (!form) {
        ++at;
        return std::nullopt;
    }
    auto [length, value, smallest] = *form;
    if (text.size() - at < length) {
        ++at;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E4 B8 AD starts at 0x4, becomes 0x138, then
        // 0x4E2D.
        value = value << 6 | (next & 0x3F);
    }
    // Well-formed bits can still be refused: C0 AF decodes to 0x2F, below 0x80, and ED A0 80 to
    // the surrogate 0xD800.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return value;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
        } else if (!next_utf8_char(text, at)) {
            return false;
        }
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        if (next_utf8_char(text, at)) {
            out.append(text.substr(start, at - start));
        } else {
            // Only one byte was passed, so a broken sequence of three bytes can give three
            // replacements, and the output can outgrow the reserved size.
            out += "\uFFFD";
        }
    }
    return out;
}

}  // namespace utils::text
