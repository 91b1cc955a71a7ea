#pragma once

// What the program's two zip readers (extraction in utils/files and the mod
// id search in utils/mod_id) share about minizip: its error texts, which
// entry names count as text, and the empty archive it cannot open.

#include <cstddef>
#include <string_view>

namespace utils::zip_reader {

// A short text for one of minizip's or zlib's error codes.
std::string_view error_text(int code);

// A name is text when it is flagged UTF-8 (general-purpose bit 11) and is
// valid UTF-8, or is not flagged and is plain ASCII; any other name is raw.
bool name_is_text(std::string_view name, unsigned long flag);

// Whether `head`, the first bytes of an archive, is an end-of-central-
// directory record that counts no entries: an archive without entries
// (perhaps with a comment), which minizip refuses to open.
bool is_empty_archive_head(const unsigned char* head, std::size_t size);

}  // namespace utils::zip_reader
