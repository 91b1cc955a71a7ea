#pragma once

// What the fuzz targets share. A target is one file `fuzz/<name>.cpp` that
// defines `LLVMFuzzerTestOneInput`; a property it checks that does not hold
// is a finding: `fail` prints it and aborts, so libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "utils/text/json.hpp"

namespace vantor::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "finding: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) {
        fail(what, detail);
    }
}

// Splits the input at its first NUL: two texts from one input.
inline std::pair<std::string_view, std::string_view> split(std::string_view input) {
    auto nul = input.find('\0');
    if (nul == std::string_view::npos) {
        return {input, {}};
    }
    return {input.substr(0, nul), input.substr(nul + 1)};
}

// What reads as T must write, and its written form must read back as the
// same value: the reader and the writer of one record agree.
template <class T>
void json_round_trip(std::string_view input) {
    auto value = utils::json::from_str<T>(input);
    if (!value) {
        return;
    }
    auto written = utils::json::to_string(*value);
    check(written.has_value(), "a value that was read cannot be written",
          written ? "" : written.error().text());
    auto again = utils::json::from_str<T>(*written);
    check(again.has_value(), "the written form does not read back",
          again ? *written : *written + "\n" + again.error().text());
    check(*again == *value, "the written form reads back as another value", *written);
}

}  // namespace vantor::fuzz

#include <filesystem>

namespace vantor::fuzz {

// Whether `path` names a place below `root`: no ".." or "." after it, no
// other root.
inline bool stays_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto relative = path.lexically_relative(root);
    if (relative.empty() || path.lexically_normal() != path) {
        return false;
    }
    for (const auto& part : relative) {
        if (part == ".." || part == "." || part.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace vantor::fuzz
