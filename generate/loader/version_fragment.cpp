/*
 * Turns a version text into a list of fragments and gives such lists an order. The splitter cuts
 * the text at its separators and passes each piece to a classifier, which falls back to plain text
 * when nothing else fits, so no input is refused. The three-way operator ranks two fragments, and
 * the list comparison and the prefix check both rest on it.
 */
#include "generate/loader/version_fragment.hpp"

#include <algorithm>
#include <charconv>

namespace generate::loader {

namespace {

// Only `text` is folded, so `lower_word` must already be lower case or it can never match a
// capital.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
    return std::ranges::equal(text, lower_word, [](char a, char b) {
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a - 'A' + 'a');
        }
        return a == b;
    });
}

VersionFragment fragment_of(std::string_view piece) {
    // all_of is true for an empty range, so the empty piece is ruled out first and ends up as
    // text.
    bool digits =
        !piece.empty() && std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Digits too large for 64 bits fail here and fall through to text, which ranks below every
        // number.
        if (ec == std::errc{} && end == piece.data() + piece.size()) {
            return VersionFragment::of_number(value);
        }
    }
    if (equals_ignoring_ascii_case(piece, "alpha")) {
        return {VersionFragment::Kind::Alpha, {}, 0};
    }
    if (equals_ignoring_ascii_case(piece, "beta")) {
        return {VersionFragment::Kind::Beta, {}, 0};
    }
    if (equals_ignoring_ascii_case(piece, "snapshot")) {
        return {VersionFragment::Kind::Snapshot, {}, 0};
    }
    return VersionFragment::of_text(std::string(piece));
}

}  // namespace

std::vector<VersionFragment> VersionFragment::string_to_parts(std::string_view version) {
    std::vector<VersionFragment> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = version.find_first_of(".-+", start);
        if (end == std::string_view::npos) {
            // The last piece is pushed even when empty, so the list has at least one entry.
            parts.push_back(fragment_of(version.substr(start)));
            return parts;
        }
        parts.push_back(fragment_of(version.substr(start, end - start)));
        start = end + 1;
    }
}

std::strong_ordering operator<=>(const VersionFragment& a, const VersionFragment& b) {
    if (auto by_kind = a.kind <=> b.kind; by_kind != 0) {
        return by_kind;
    }
    switch (a.kind) {
        case VersionFragment::Kind::Number:
            return a.number <=> b.number;
        case VersionFragment::Kind::Text:
            // std::string compares bytes as unsigned values, as memcmp does.
            return a.text.compare(b.text) <=> 0;
        default:
            return std::strong_ordering::equal;
    }
}

std::strong_ordering compare_parts(std::span<const VersionFragment> a,
                                   std::span<const VersionFragment> b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

bool starts_with_parts(std::span<const VersionFragment> parts,
                       std::span<const VersionFragment> prefix) {
    // The size check must come first: std::equal would otherwise read past the end of a shorter
    // `parts`.
    return parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

}  // namespace generate::loader
