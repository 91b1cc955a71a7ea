/*
 * Reduces a language code to its primary subtag and maps it to one of two constants, with English
 * as the last resort.
 */
#include "i18n/locale.hpp"

#include "i18n/preferred_language.hpp"

namespace i18n::locale {

namespace {

std::string_view primary_subtag(std::string_view code) {
    return code.substr(0, code.find_first_of("-_"));
}

}  // namespace

bool is_supported(std::string_view code) {
    auto subtag = primary_subtag(code);
    return subtag == ENGLISH || subtag == RUSSIAN;
}

std::string_view resolve_language_code(std::optional<std::string_view> preferred,
                                       std::optional<std::string_view> fallback) {
    // An unsupported code does not end the search: "de" followed by "ru" gives "ru".
    for (const auto& code : {preferred, fallback}) {
        if (code && is_supported(*code)) {
            return primary_subtag(*code) == RUSSIAN ? RUSSIAN : ENGLISH;
        }
    }
    return ENGLISH;
}

std::string_view detect_system_language_code() {
    auto first = preferred_language::first();
    // The result is one of the constants, so it stays valid after the local string is gone.
    return resolve_language_code(std::nullopt, first);
}

}  // namespace i18n::locale
