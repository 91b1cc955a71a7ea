#include "instance/localized.hpp"

#include <array>

using utils::text::trim_white_space;

namespace instance::localized {

namespace {

std::optional<std::string_view> non_empty_at(const LanguageMap& map, std::string_view tag) {
    auto it = map.find(tag);
    if (it == map.end()) {
        return std::nullopt;
    }
    return non_empty(it->second);
}

}  // namespace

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
