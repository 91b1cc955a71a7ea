/*
 * Finds the user's first preferred language from the locale variables. They are copied into a
 * plain struct, then a function that touches no environment picks one value, cuts it down to the
 * language name and rejects unusable ones. Outside Apple platforms first() chains the two steps.
 */
#include "i18n/preferred_language.hpp"

#include <cstdlib>
#include <string_view>

namespace i18n::preferred_language {

namespace {

std::optional<std::string> variable(const char* name) {
    // The pointer belongs to the environment and a later change may invalidate it, so the value is
    // copied.
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Environment values are bytes; only well-formed UTF-8 counts as text.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        // Checked before the loop below reads ahead, which would otherwise run past the end on a
        // cut-off character.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
        }
        if (length > 2) {
            // The range of the second byte depends on the lead: ED A0 80 would be the surrogate
            // U+D800, and F4 90 80 80 would be U+110000.
            auto second = static_cast<unsigned char>(text[i + 1]);
            // No overlong forms, no surrogates, nothing above U+10FFFF.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Skips empty entries: "::ru_RU:en" gives "ru_RU", and ":" gives none. The view points into the
// list.
std::optional<std::string_view> first_entry(std::string_view list) {
    while (!list.empty()) {
        auto end = list.find(':');
        auto entry = list.substr(0, end);
        if (!entry.empty()) {
            return entry;
        }
        if (end == std::string_view::npos) {
            break;
        }
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

LocaleVariables read_locale_variables() {
    // The order must follow the fields of LocaleVariables; all four have one type, so a swap would
    // still compile.
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

std::optional<std::string> from_locale_variables(const LocaleVariables& variables) {
    std::optional<std::string_view> chosen;
    if (variables.language) {
        chosen = first_entry(*variables.language);
    }
    for (const auto* value : {&variables.lc_all, &variables.lc_messages, &variables.lang}) {
        if (!chosen && *value && !(*value)->empty()) {
            chosen = **value;
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    // The cut comes before the tests so that "C.UTF-8" is seen as "C". A rejected value ends the
    // search: LC_ALL "C" gives none even when LANG is "ru_RU".
    auto name = chosen->substr(0, chosen->find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX" || !is_utf8(name)) {
        return std::nullopt;
    }
    return std::string(name);
}

#if !defined(__APPLE__)
std::optional<std::string> first() {
    return from_locale_variables(read_locale_variables());
}
#endif

}  // namespace i18n::preferred_language
