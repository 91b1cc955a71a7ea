#pragma once

// Texts a publisher gives once for every language or once per language: the
// display names of instances and of optional mod sets.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "utils/text/json.hpp"
#include "utils/text/text.hpp"

namespace instance::localized {

// Language tag to text, in ascending byte order of the tags. Tags are free
// text (the empty tag included) and compared byte for byte.
using LanguageMap = std::map<std::string, std::string, std::less<>>;

// One text for every language (a JSON string) or one per language (a JSON
// object of strings). Texts are kept as read; blanks are trimmed only when a
// text is picked.
struct LocalizedString : std::variant<std::string, LanguageMap> {
    using variant::variant;

    // The text to show for `language`, trimmed of white space, or none when
    // nothing usable is there. For one text: that text. Per language: the
    // exact tag, then its base language (the part before the first "-" or
    // "_", when not empty), then "en", then the first text in tag order;
    // a blank text counts as missing at every step. A view into this value.
    std::optional<std::string_view> resolve(std::string_view language) const;
};

// The trimmed text, or none when nothing is left.
std::optional<std::string_view> non_empty(std::string_view text);

}  // namespace instance::localized

// Read as a string or an object of strings (a repeated tag keeps its last
// text); anything else fails with "data did not match any variant of
// untagged enum LocalizedString". Written back the same way, tags sorted.
template <>
struct utils::json::Untagged<instance::localized::LocalizedString> {
    static constexpr std::string_view name = "LocalizedString";
};
