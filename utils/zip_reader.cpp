/*
 * Stateless checks and lookups over values the caller already holds; nothing here opens or reads
 * an archive, so call order doesn't matter.
 */
#include "utils/zip_reader.hpp"

#include <minizip/unzip.h>

#include <algorithm>

#include "utils/text.hpp"

namespace utils::zip_reader {

namespace {
constexpr unsigned long FLAG_UTF8 = 1u << 11;
}  // namespace

// Returns views of string literals, so the result never dangles. Success codes aren't handled: 0
// also yields "unknown error".
std::string_view error_text(int code) {
    switch (code) {
        case UNZ_ERRNO:
            return "read error";
        case UNZ_PARAMERROR:
            return "invalid parameter";
        case UNZ_BADZIPFILE:
            return "damaged or unsupported zip data";
        case UNZ_INTERNALERROR:
            return "internal error";
        case UNZ_CRCERROR:
            return "CRC-32 mismatch";
        case Z_DATA_ERROR:
            return "corrupt compressed data";
        case Z_MEM_ERROR:
            return "out of memory";
        case Z_BUF_ERROR:
            return "compressed data ends early";
        default:
            return "unknown error";
    }
}

bool name_is_text(std::string_view name, unsigned long flag) {
    if (flag & FLAG_UTF8) {
        return text::is_valid_utf8(name);
    }
    // Without the cast, a signed char holding 0xE9 would be negative and pass as ASCII. An empty
    // name counts as text.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_empty_archive_head(const unsigned char* head, std::size_t size) {
    // 22 bytes is the record's fixed part, and testing it first keeps the indexing in bounds.
    // Bytes 8-9 and 10-11 are the entry counts for this disk and in total.
    return size >= 22 && head[0] == 'P' && head[1] == 'K' && head[2] == 5 && head[3] == 6 &&
           head[8] == 0 && head[9] == 0 && head[10] == 0 && head[11] == 0;
}

}  // namespace utils::zip_reader
