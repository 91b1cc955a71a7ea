#pragma once

// Small rules for texts that many modules share.

#include <optional>
#include <string>
#include <string_view>

namespace utils::text {

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without white space (the Unicode White_Space property) at either
// end. Texts are UTF-8; a byte that starts no white-space character stops
// the trimming.
std::string_view trim_white_space(std::string_view text);

// Decodes the UTF-8 character that starts at `text[at]` and moves `at` past
// it. An invalid sequence (a stray continuation byte, a truncated or
// overlong sequence, a surrogate, a value above U+10FFFF) gives none and
// moves past its first byte only. `at` must be below `text.size()`.
std::optional<char32_t> next_utf8_char(std::string_view text, std::size_t& at);

bool is_valid_utf8(std::string_view text);

// The text with each byte that starts no valid UTF-8 character replaced by
// U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace utils::text
