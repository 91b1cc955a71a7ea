#pragma once

// The first entry of the user's ordered list of preferred languages, the one
// facility of the operating system the interface language needs. macOS keeps
// the list in the system's preferences; Linux has no such list, so the
// locale variables stand in for it.

#include <optional>
#include <string>

namespace i18n::preferred_language {

// The locale variables, in the order they are consulted. An unset variable
// is none.
struct LocaleVariables {
    std::optional<std::string> language;     // LANGUAGE, a ":"-separated list
    std::optional<std::string> lc_all;       // LC_ALL
    std::optional<std::string> lc_messages;  // LC_MESSAGES
    std::optional<std::string> lang;         // LANG

    friend bool operator==(const LocaleVariables&, const LocaleVariables&) = default;
};

LocaleVariables read_locale_variables();

// The language the first set and non-empty variable names (for LANGUAGE its
// first non-empty entry), without the encoding or modifier ("ru_RU.UTF-8"
// and "ru_RU@euro" give "ru_RU"). None when nothing is set, for the "C" and
// "POSIX" locales (which prefer no language) and for text that is not UTF-8.
std::optional<std::string> from_locale_variables(const LocaleVariables& variables);

// The first preferred language of this system: the macOS list, or the locale
// variables elsewhere. None when there is no list or the entry is unusable.
std::optional<std::string> first();

}  // namespace i18n::preferred_language
