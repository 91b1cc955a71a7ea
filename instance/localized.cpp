#include "instance/localized.hpp"

#include <array>

namespace instance::localized {

namespace {

// Every character with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::size_t white_space_prefix(std::string_view text) {
    for (auto w : WHITE_SPACE) {
        if (text.starts_with(w)) {
            return w.size();
        }
    }
    return 0;
}

// UTF-8 sequences synchronise: a suffix that spells a whole white-space
// character is that character, never the tail of a longer one.
std::size_t white_space_suffix(std::string_view text) {
    for (auto w : WHITE_SPACE) {
        if (text.ends_with(w)) {
            return w.size();
        }
    }
    return 0;
}

std::optional<std::string_view> non_empty_at(const LanguageMap& map, std::string_view tag) {
    auto it = map.find(tag);
    if (it == map.end()) {
        return std::nullopt;
    }
    return non_empty(it->second);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (auto n = white_space_prefix(text)) {
        text.remove_prefix(n);
    }
    while (auto n = white_space_suffix(text)) {
        text.remove_suffix(n);
    }
    return text;
}

std::optional<std::string_view> non_empty(std::string_view text) {
    auto trimmed = trim_white_space(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<std::string_view> LocalizedString::resolve(std::string_view language) const {
    if (const auto* plain = std::get_if<std::string>(this)) {
        return non_empty(*plain);
    }
    const auto& map = std::get<LanguageMap>(*this);
    if (map.empty()) {
        return std::nullopt;
    }
    if (auto text = non_empty_at(map, language)) {
        return text;
    }
    const std::string_view base = language.substr(0, language.find_first_of("-_"));
    if (!base.empty()) {
        if (auto text = non_empty_at(map, base)) {
            return text;
        }
    }
    if (auto text = non_empty_at(map, "en")) {
        return text;
    }
    for (const auto& [tag, text] : map) {
        if (auto picked = non_empty(text)) {
            return picked;
        }
    }
    return std::nullopt;
}

}  // namespace instance::localized
