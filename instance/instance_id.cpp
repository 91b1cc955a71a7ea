/*
 * Validates instance ids and words the reasons for refusing them. The check trims a view of the
 * text, then tests emptiness, length and pattern in that order and reports the first failure
 * alone. The resulting kind is turned into a text or a name through one table.
 */
#include "instance/instance_id.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "utils/error.hpp"
#include "utils/text/text.hpp"

namespace utils::instance_id {

namespace {

const RE2& INSTANCE_ID_RE() {
    static const RE2 re("^[a-z][a-z0-9_-]*$");
    if (!re.ok()) {
        // A built-in pattern: failing to compile it is a programming error.
        fmt::print(stderr, "valid instance id regex\n");
        std::abort();
    }
    return re;
}

// Unicode scalar values: every byte that does not continue a UTF-8 sequence.
std::size_t count_characters(std::string_view text) {
    // A lead byte counts and a continuation byte does not: U+00E4 is C3 A4, where C3 masks to C0
    // and A4 to 80, giving one character. A stray FF counts as one too.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The longest length is spelled out in TooLong's text.
static_assert(MAX_INSTANCE_ID_LENGTH == 64);

constexpr std::array<error::KindText, 3> KINDS = {{
    {"Empty", "instance id is empty"},
    {"TooLong", "instance id is too long (max 64 characters)"},
    {"InvalidChars",
     "instance id must start with a lowercase letter and contain only lowercase letters, digits, "
     "hyphens, and underscores"},
}};

}  // namespace

std::string InstanceIdError::message() const {
    return std::string(error::of(KINDS, kind).text);
}

std::string InstanceIdError::debug() const {
    return std::string(error::of(KINDS, kind).name);
}

std::expected<void, InstanceIdError> validate_instance_id(std::string_view id) {
    std::string_view trimmed = text::trim_white_space(id);
    if (trimmed.empty()) {
        return std::unexpected(InstanceIdError{InstanceIdError::Kind::Empty});
    }
    if (count_characters(trimmed) > MAX_INSTANCE_ID_LENGTH) {
        return std::unexpected(InstanceIdError{InstanceIdError::Kind::TooLong});
    }
    // The length is passed along because the trimmed view need not end in a zero byte, and a zero
    // byte inside it must reach the pattern.
    if (!RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), INSTANCE_ID_RE())) {
        return std::unexpected(InstanceIdError{InstanceIdError::Kind::InvalidChars});
    }
    return {};
}

}  // namespace utils::instance_id
