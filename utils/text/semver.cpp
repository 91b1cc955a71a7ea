/*
 * Turns version text into a Version and ranks two Versions. parse peels the text from the right:
 * build metadata after the first '+', then the pre-release after the first remaining '-', and what
 * is left must split into three numbers. Both tails go through identifiers, which checks them and
 * copies them into strings, so the result does not refer to the input. compare falls through from
 * the core numbers to the pre-release to the build and returns at the first difference.
 */
#include "utils/text/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace utils::semver {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Refuses signs, blanks and leading zeros before converting, so "0" passes but "01" does not. A
// value beyond 64 bits, such as 99999999999999999999, makes from_chars report an error and gives
// none.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Returns at least one part and keeps empty ones: "" gives one empty part and "a..b" gives "a", ""
// and "b". identifiers relies on this to refuse "1.2.3-" and doubled dots. The parts are views
// into the caller's text.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    while (true) {
        auto found = text.find(at);
        parts.push_back(text.substr(0, found));
        if (found == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(found + 1);
    }
}

std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> result;
    for (auto part : split(text, '.')) {
        if (!is_identifier(part)) {
            return std::nullopt;
        }
        // Numeric pre-release identifiers carry no leading zeros; build
        // metadata may.
        if (pre_release && is_digits(part) && !number(part)) {
            return std::nullopt;
        }
        result.emplace_back(part);
    }
    return result;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Digit strings compare as numbers of any length: strip leading
        // zeros, then the longer is larger, then by digits.
        auto strip = [](std::string_view s) {
            auto first = s.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view() : s.substr(first);
        };
        auto x = strip(a);
        auto y = strip(b);
        if (auto order = x.size() <=> y.size(); order != 0) {
            return order;
        }
        if (auto order = x.compare(y) <=> 0; order != 0) {
            return order;
        }
        // Equal values still differ when one has more leading zeros: "007" ranks above "7" because
        // 3 > 1. Only identical strings come out equal, in step with Version's operator==.
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto order = compare_identifier(a[i], b[i]); order != 0) {
            return order;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
    Version version;
    // '+' must be found first because build metadata may hold '-': in "1.2.3+a-b", looking for '-'
    // first would cut inside the build.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) {
            return std::nullopt;
        }
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) {
            return std::nullopt;
        }
        version.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0) {
        return order;
    }
    // Settled before compare_lists, which ranks an empty list lowest and would put 0.1.0 below
    // 0.1.0-alpha.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto order = compare_lists(a.pre, b.pre); order != 0) {
        return order;
    }
    return compare_lists(a.build, b.build);
}

}  // namespace utils::semver
