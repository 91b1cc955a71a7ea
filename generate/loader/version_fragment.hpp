#pragma once

// How loader version texts are ordered and matched: a text splits at ".",
// "-" and "+" into pieces, each piece a number, one of the words alpha,
// beta and snapshot, or plain text. Lists of pieces compare piece by piece.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace generate::loader {

struct VersionFragment {
    // In the order pieces of different kinds compare.
    enum class Kind { Alpha, Beta, Snapshot, Text, Number };

    Kind kind = Kind::Text;
    std::string text;          // Text: the piece as written
    std::uint64_t number = 0;  // Number

    static VersionFragment of_number(std::uint64_t value) { return {Kind::Number, {}, value}; }
    static VersionFragment of_text(std::string value) { return {Kind::Text, std::move(value), 0}; }

    // Every piece of `version`, in order; two separators in a row, or one at
    // either end, give an empty text piece.
    static std::vector<VersionFragment> string_to_parts(std::string_view version);

    // Kinds first; then numbers by value and texts byte by byte. Pieces of
    // one word kind are equal.
    friend std::strong_ordering operator<=>(const VersionFragment& a, const VersionFragment& b);
    friend bool operator==(const VersionFragment& a, const VersionFragment& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

// Piece by piece; a list that is a proper prefix of the other is the lesser.
std::strong_ordering compare_parts(std::span<const VersionFragment> a,
                                   std::span<const VersionFragment> b);

// Whether `parts` has at least as many pieces as `prefix` and starts with them.
bool starts_with_parts(std::span<const VersionFragment> parts,
                       std::span<const VersionFragment> prefix);

}  // namespace generate::loader
