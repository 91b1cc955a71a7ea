#include "generate/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace generate::semver {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            return out;
        }
        start = dot + 1;
    }
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    for (auto id : split_dots(s)) {
        if (!is_identifier(id) || (pre && is_digits(id) && id.size() > 1 && id.front() == '0')) {
            return std::nullopt;
        }
        out.emplace_back(id);
    }
    return out;
}

// Numeric identifiers rank below alphanumeric ones and compare by value
// (build metadata may carry leading zeros: then the longer text ranks
// higher, so the order stays total); others compare as ASCII text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = is_digits(a);
    bool bn = is_digits(b);
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (an) {
        auto strip = [](std::string_view s) {
            return s.substr(std::min(s.find_first_not_of('0'), s.size() - 1));
        };
        auto sa = strip(a);
        auto sb = strip(b);
        if (auto by_length = sa.size() <=> sb.size(); by_length != 0) {
            return by_length;
        }
        if (auto by_value = sa.compare(sb) <=> 0; by_value != 0) {
            return by_value;
        }
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                  compare_identifier);
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
    std::string_view build_text;
    bool has_build = false;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        build_text = text.substr(plus + 1);
        text = text.substr(0, plus);
        has_build = true;
    }
    std::string_view pre_text;
    bool has_pre = false;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre_text = text.substr(dash + 1);
        text = text.substr(0, dash);
        has_pre = true;
    }
    auto core = split_dots(text);
    if (core.size() != 3) {
        return std::nullopt;
    }
    Version v;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        auto pre = identifiers(pre_text, true);
        if (!pre) {
            return std::nullopt;
        }
        v.pre = std::move(*pre);
    }
    if (has_build) {
        auto build = identifiers(build_text, false);
        if (!build) {
            return std::nullopt;
        }
        v.build = std::move(*build);
    }
    return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) {
        return c;
    }
    // No build metadata ranks below any.
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_identifiers(a.build, b.build);
}

}  // namespace generate::semver
