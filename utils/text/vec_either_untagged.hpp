#pragma once

// The JSON shapes of a configuration edit's key: the path to the edited
// entry, a list of steps, each an entry name or a list index.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "utils/text/json.hpp"

namespace utils::vec_either_untagged {

// One step of a key: an entry name (an object key, a table or key name, a
// property name) or a list index. In JSON a string or a non-negative integer.
using EitherUntagged = std::variant<std::string, std::uint64_t>;

}  // namespace utils::vec_either_untagged

template <>
struct utils::json::Untagged<utils::vec_either_untagged::EitherUntagged> {
    static constexpr std::string_view name = "EitherUntagged";
};

namespace utils::vec_either_untagged {

// Field codec of a key (`std::vector<EitherUntagged>`). Reads a JSON array of
// steps, or one bare string standing for a one-step key; anything else fails
// with "data did not match any variant of untagged enum VecOrSingle". Writes
// a key of exactly one text step as a bare string and every other key as an
// array, so what it writes reads back as the same key.
struct VecOrSingle {
    static std::expected<std::vector<EitherUntagged>, json::Error> read(json::Reader& r);
    static json::Value write(const std::vector<EitherUntagged>& key);
};

}  // namespace utils::vec_either_untagged
