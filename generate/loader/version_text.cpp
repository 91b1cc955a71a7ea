#include "generate/loader/version_text.hpp"

#include <algorithm>

#include "utils/files/paths.hpp"

namespace generate::loader {

bool is_safe_version_text(std::string_view text) {
    bool charset = !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == '_' || c == '+' || c == '-';
    });
    // The name check refuses "." and "..".
    return charset && utils::paths::check_name(text).has_value();
}

bool is_game_version_id(std::string_view text) {
    return !text.empty() && utils::paths::check_name(text).has_value();
}

}  // namespace generate::loader
