/*
 * Checks byte strings for well-formed UTF-8 and repairs broken ones. Both public functions walk
 * the input one sequence at a time through a shared helper, which must not be given an empty view.
 */
#include "auth/utf8.hpp"

#include <cstdint>

namespace auth::utf8 {

namespace {

// The length of the well-formed sequence at the start of `bytes`, or 0.
std::size_t sequence_length(std::string_view bytes) {
    auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || bytes.size() < length) {
        return 0;
    }
    // Keeps the lead's payload bits: for C3 A9 the mask is 0x1F, giving 3, then 3 << 6 | 0x29 =
    // 0xE9.
    std::uint32_t cp = lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        auto c = static_cast<unsigned char>(bytes[k]);
        if ((c & 0xC0u) != 0x80u) {
            return 0;
        }
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return length;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = sequence_length(bytes);
        if (n == 0) {
            return false;
        }
        bytes.remove_prefix(n);
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto n = sequence_length(bytes);
        if (n == 0) {
            // Skips a single byte, so a cut-off E2 82 becomes two replacement characters.
            out += "\xEF\xBF\xBD";
            n = 1;
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

}  // namespace auth::utf8
