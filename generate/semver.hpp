#pragma once

// Semantic versions (major.minor.patch, an optional pre-release after "-"
// and optional build metadata after "+"), read strictly, and their order:
// the three numbers, then the pre-release (a version with one ranks below
// the same version without), then the build metadata, which this order
// compares too, so that 0.1.0+1 ranks above 0.1.0.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generate::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers; empty when absent.
    std::vector<std::string> pre;
    std::vector<std::string> build;

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

// Exactly three numbers without leading zeros, then the optional parts;
// identifiers are non-empty runs of ASCII letters, digits and "-", and
// numeric pre-release identifiers have no leading zeros. None for any other
// text.
std::optional<Version> parse(std::string_view text);

}  // namespace generate::semver
