#pragma once

// Instance ids and directory names.
//
// An instance id names an instance inside a backend's manifest; a valid id,
// made unique among the directory names already taken, becomes the
// instance's directory name below "instances".

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace utils::instance_id {

// The longest valid id, in Unicode scalar values.
inline constexpr std::size_t MAX_INSTANCE_ID_LENGTH = 64;

struct InstanceIdError {
    enum class Kind {
        Empty,         // "instance id is empty"
        TooLong,       // "instance id is too long (max 64 characters)"
        InvalidChars,  // "instance id must start with a lowercase letter and contain only ..."
    };
    Kind kind;

    std::string message() const;
    // The kind's name.
    std::string debug() const;
    bool operator==(const InstanceIdError&) const = default;
};

// Checks the id with Unicode white space trimmed from both ends (the
// caller's text is not changed): not empty, at most 64 characters, and
// matching "^[a-z][a-z0-9_-]*$".
std::expected<void, InstanceIdError> validate_instance_id(std::string_view id);

// `wanted` when `taken` does not hold it, else the first of "wanted-2",
// "wanted-3", ... that it does not hold. Names are compared exactly; the
// name is neither trimmed nor checked.
template <class Set>
requires requires(const Set& s, const std::string& name) {
    { s.contains(name) } -> std::convertible_to<bool>;
}
std::string allocate_unique_name(const Set& taken, std::string_view wanted) {
    std::string name(wanted);
    if (!taken.contains(name)) {
        return name;
    }
    // The set is finite, so the search ends.
    for (std::uint64_t n = 2;; ++n) {
        name = fmt::format("{}-{}", wanted, n);
        if (!taken.contains(name)) {
            return name;
        }
    }
}

}  // namespace utils::instance_id
