#pragma once

// What the document-reading modes share: whole files held in memory, the
// median time of a few rounds, and simdjson's DOM parse of the same bytes as
// the yardstick each figure is reported beside.

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "utils/files/files.hpp"

namespace bench::documents {

using Clock = std::chrono::steady_clock;

struct Document {
    std::filesystem::path path;
    std::string bytes;
    simdjson::padded_string padded;
};

inline std::uint64_t total_bytes(const std::vector<Document>& documents) {
    std::uint64_t total = 0;
    for (const auto& d : documents) {
        total += d.bytes.size();
    }
    return total;
}

// Milliseconds of the median of `rounds` runs of `run`.
template <class F>
double median_ms(int rounds, F&& run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// simdjson's DOM parse of every document, one parser reused; false when
// one does not parse.
inline bool simdjson_parse_all(simdjson::dom::parser& parser,
                               const std::vector<Document>& documents) {
    for (const auto& d : documents) {
        auto parsed = parser.parse(d.padded);
        if (parsed.error()) {
            return false;
        }
    }
    return true;
}

inline double mb_per_s(std::uint64_t bytes, double ms) {
    return ms > 0 ? static_cast<double>(bytes) / 1e6 / (ms / 1e3) : 0;
}

}  // namespace bench::documents
