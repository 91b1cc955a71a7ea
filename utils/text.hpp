#pragma once

// Small rules for texts that many modules share.

#include <string_view>

namespace utils::text {

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without white space (the Unicode White_Space property) at either
// end. Texts are UTF-8; a byte that starts no white-space character stops
// the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace utils::text
