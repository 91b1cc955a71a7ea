/*
 * Runs from_locale_variables over a table of hand-built variable sets, so the cases do not depend
 * on the environment of the machine. The table covers which variable wins, which values are passed
 * over, what is cut from the name and which names give none.
 */
#include "i18n/preferred_language.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace i18n::preferred_language {
namespace {

TEST(FromLocaleVariables, FirstSetVariableWithoutEncodingOrModifier) {
    using std::nullopt;
    struct Case {
        const char* name;
        LocaleVariables variables;
        std::optional<std::string> expected;
    };
    // The four values stand in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. An empty value lets
    // the next variable speak, but "C" or "POSIX" settles the answer as none even when LANG names
    // Russian.
    const Case cases[] = {
        {"nothing set", {}, nullopt},
        {"LANG alone", {nullopt, nullopt, nullopt, "ru_RU.UTF-8"}, "ru_RU"},
        {"modifier", {nullopt, nullopt, nullopt, "de_DE@euro"}, "de_DE"},
        {"encoding and modifier", {nullopt, nullopt, nullopt, "sr_RS.UTF-8@latin"}, "sr_RS"},
        {"LANGUAGE first entry", {"ru:en", "en_US.UTF-8", nullopt, "en_US"}, "ru"},
        {"LANGUAGE empty entries skipped", {"::ru_RU:en", nullopt, nullopt, "en_US"}, "ru_RU"},
        {"LANGUAGE empty", {"", nullopt, nullopt, "ru_RU"}, "ru_RU"},
        {"LANGUAGE only separators", {":", nullopt, nullopt, "ru_RU"}, "ru_RU"},
        {"LC_ALL before LC_MESSAGES", {nullopt, "ru_RU", "en_US", "de_DE"}, "ru_RU"},
        {"empty LC_ALL skipped", {nullopt, "", "ru_UA.KOI8-U", "en_US"}, "ru_UA"},
        {"LC_MESSAGES before LANG", {nullopt, nullopt, "en_GB", "ru_RU"}, "en_GB"},
        {"C prefers nothing", {nullopt, "C", nullopt, "ru_RU"}, nullopt},
        {"C.UTF-8 prefers nothing", {nullopt, nullopt, nullopt, "C.UTF-8"}, nullopt},
        {"POSIX prefers nothing", {nullopt, nullopt, "POSIX", "ru_RU"}, nullopt},
        {"only an encoding", {nullopt, nullopt, nullopt, ".UTF-8"}, nullopt},
        {"not UTF-8", {nullopt, nullopt, nullopt, "ru_\xff"}, nullopt},
        {"UTF-8 letters kept", {nullopt, nullopt, nullopt, "\xc3\xa9"}, "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        // The case name is printed on failure, since all rows share one assertion.
        EXPECT_EQ(from_locale_variables(c.variables), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace i18n::preferred_language
