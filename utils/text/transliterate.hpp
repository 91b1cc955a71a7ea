#pragma once

// Unicode to ASCII transliteration, for directory names made from what the
// user typed. One table entry per code point from U+0000 to U+FFFE, generated
// at build time from the data of Debian's deunicode package (see
// utils/text/transliterate_table.py); characters above U+FFFE have no entry.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utils::transliterate {

// The ASCII text that stands for one code point: ASCII stands for itself; a
// character the table does not know, or one above U+FFFE, gives "". The text
// may be several characters long and hold blanks or punctuation ("中" gives
// "Zhong ").
std::string_view transliterate_char(char32_t code_point);

// Transliterates UTF-8 text character by character. Bytes that do not form
// a valid UTF-8 character contribute nothing.
std::string to_ascii(std::string_view utf8);

}  // namespace utils::transliterate
