#pragma once

// Semantic versions (SemVer 2.0.0, strict: three numeric parts without
// leading zeros, optional pre-release and build metadata) and their order.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers; empty when absent.
    std::vector<std::string> pre;
    std::vector<std::string> build;

    bool operator==(const Version&) const = default;
};

// None when the text is not exactly one version: no blanks, no "v".
std::optional<Version> parse(std::string_view text);

// Major, minor and patch numerically; a version with a pre-release below
// the same one without; pre-release identifiers one by one (numeric ones
// numerically and below alphanumeric ones, the others by bytes, a shorter
// list below a longer one it begins); then the build metadata compared the
// same way, none below any, so 0.1.0+1 ranks above 0.1.0.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) {
    return compare(a, b) < 0;
}

}  // namespace utils::semver
