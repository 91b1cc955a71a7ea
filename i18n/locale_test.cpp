/*
 * Checks that codes resolve to English or Russian by their primary subtag, that a supported
 * preferred code beats the fallback, and that the result does not borrow from its argument. The
 * last part goes through the real environment variables and is left out on Apple platforms, where
 * the system language does not come from them.
 */
#include "i18n/locale.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "testing/scoped_env.hpp"

namespace i18n::locale {
namespace {

// The whole subtag has to match, so "eng" and "r" fail, and "en.UTF-8" fails because a dot does
// not end a subtag.
TEST(IsSupported, ComparesThePrimarySubtagByteForByte) {
    struct Case {
        std::string_view code;
        bool supported;
    };
    const Case cases[] = {
        {"en", true},   {"ru", true},  {"en-GB", true},     {"ru_RU", true}, {"ru-RU-x", true},
        {"EN", false},  {"Ru", false}, {"de", false},       {"", false},     {"-ru", false},
        {"eng", false}, {"r", false},  {"en.UTF-8", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_supported(c.code), c.supported) << c.code;
    }
}

TEST(ResolveLanguageCode, PreferredCode) {
    struct Case {
        std::string_view code;
        std::string_view resolved;
    };
    const Case cases[] = {
        {"ru", "ru"},    {"ru-RU", "ru"}, {"ru_UA", "ru"}, {"ru_RU", "ru"}, {"en", "en"},
        {"en-GB", "en"}, {"de", "en"},    {"RU", "en"},    {"", "en"},      {"-ru", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_language_code(c.code, std::nullopt), c.resolved) << c.code;
        // A system language resolves by the same rule.
        EXPECT_EQ(resolve_language_code(std::nullopt, c.code), c.resolved) << c.code;
    }
}

TEST(ResolveLanguageCode, PreferredWinsOverFallbackAndNothingGivesEnglish) {
    EXPECT_EQ(resolve_language_code(std::nullopt, std::nullopt), "en");
    EXPECT_EQ(resolve_language_code("en", "ru"), "en");
    EXPECT_EQ(resolve_language_code("de", "ru"), "ru");
    EXPECT_EQ(resolve_language_code("ru", "en"), "ru");
}

TEST(ResolveLanguageCode, GivesOneOfTheTwoConstants) {
    // Callers may keep the view: it never points into the argument.
    for (std::string_view given : {"ru-RU", "en_GB"}) {
        // An owned, writable copy, so that the buffer behind the argument can be changed after the
        // call.
        std::string code(given);
        auto resolved = resolve_language_code(code, std::nullopt);
        auto expected = std::string(given.substr(0, 2));
        // Overwritten in place: a view into it would now read "xx".
        code.assign(code.size(), 'x');
        EXPECT_EQ(resolved, expected);
        EXPECT_TRUE(resolved == RUSSIAN || resolved == ENGLISH);
    }
}

}  // namespace
}  // namespace i18n::locale

#if !defined(__APPLE__)
namespace i18n::locale {
namespace {

// The variables are process-wide, so all four are cleared first; otherwise the machine's own
// settings would decide the first check.
TEST(DetectSystemLanguageCode, OnlyTheFirstPreferredLanguageCounts) {
    vantor::test::ScopedEnv env;
    env.unset("LANGUAGE").unset("LC_ALL").unset("LC_MESSAGES").unset("LANG");
    EXPECT_EQ(detect_system_language_code(), "en");
    env.set("LANG", "ru_RU.UTF-8");
    EXPECT_EQ(detect_system_language_code(), "ru");
    // German first: Russian second is never consulted.
    env.set("LANGUAGE", "de:ru");
    EXPECT_EQ(detect_system_language_code(), "en");
    // LANGUAGE now gives "ru" although LANG names English, which shows that LANGUAGE is consulted
    // first.
    env.set("LANGUAGE", "ru:en");
    env.set("LANG", "en_US.UTF-8");
    EXPECT_EQ(detect_system_language_code(), "ru");
}

}  // namespace
}  // namespace i18n::locale
#endif
