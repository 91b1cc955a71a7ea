/*
 * Checks that texts, formats and counts follow the process-wide language at the moment they are
 * built, and that only the exact code "ru" selects Russian. The tests share that one language, so
 * the fixture puts English back after each of them.
 */
#include "i18n/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "i18n/generated.hpp"

namespace i18n::text {
namespace {

class LanguageTest : public ::testing::Test {
  protected:
    // EnglishFromProcessStart and the English checks that open other tests rely on this reset,
    // whatever order they run in.
    void TearDown() override { set_lang(Lang::English); }
};

constexpr Text GREETING{"Hello", "Привет"};
constexpr Format<std::string, int> COUNT{"{} has {} mods", "В {} модов: {}"};

TEST_F(LanguageTest, EnglishFromProcessStart) {
    EXPECT_EQ(lang(), Lang::English);
    EXPECT_EQ(GREETING.get(), "Hello");
}

TEST_F(LanguageTest, TextsFollowTheLanguageWhenBuilt) {
    auto english = COUNT("Pack", 3);
    set_lang(Lang::Russian);
    auto russian = COUNT("Pack", 3);
    EXPECT_EQ(GREETING.str(), "Привет");
    // A text built earlier keeps its language.
    EXPECT_EQ(english, "Pack has 3 mods");
    EXPECT_EQ(russian, "В Pack модов: 3");
    set_lang(Lang::English);
    EXPECT_EQ(GREETING.str(), "Hello");
}

TEST_F(LanguageTest, SetLangSelectsRussianOnlyForExactlyRu) {
    struct Case {
        std::string_view code;
        Lang lang;
    };
    const Case cases[] = {
        {"ru", Lang::Russian}, {"ru-RU", Lang::English}, {"RU", Lang::English},
        {"", Lang::English},   {"en", Lang::English},    {"ru ", Lang::English},
    };
    for (const auto& c : cases) {
        // Starts from the opposite language, so a call that changed nothing would fail the check.
        set_lang(c.lang == Lang::Russian ? Lang::English : Lang::Russian);
        generated::set_lang(c.code);
        EXPECT_EQ(lang(), c.lang) << '"' << c.code << '"';
    }
}

TEST_F(LanguageTest, ACountTakesTheFormOfItsNumber) {
    constexpr Plural MODS{"{} mod", "{} mods", "{} мод", "{} мода", "{} модов"};
    EXPECT_EQ(MODS(1), "1 mod");
    EXPECT_EQ(MODS(0), "0 mods");
    EXPECT_EQ(MODS(21), "21 mods");
    set_lang(Lang::Russian);
    struct Case {
        std::uint64_t n;
        std::string_view text;
    };
    // The rows aim at the borders of the rule: 1014 ends in 14 and is Many, 1024 ends in 24 and is
    // Few, and the largest 64-bit value ends in 15 and is Many.
    const Case cases[] = {
        {1, "1 мод"},
        {3, "3 мода"},
        {7, "7 модов"},
        {13, "13 модов"},
        {112, "112 модов"},
        {1001, "1001 мод"},
        {1014, "1014 модов"},
        {1024, "1024 мода"},
        {18446744073709551615U, "18446744073709551615 модов"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MODS(c.n), c.text) << c.n;
    }
}

TEST_F(LanguageTest, LaunchContextInBothLanguages) {
    EXPECT_EQ(generated::auth::launch_context("Pack"), "Signing in to launch Pack");
    generated::set_lang("ru");
    EXPECT_EQ(generated::auth::launch_context("Pack"), "Вход для запуска Pack");
    // Braces in the name are the name's, not placeholders.
    EXPECT_EQ(generated::auth::launch_context("{}"), "Вход для запуска {}");
}

}  // namespace
}  // namespace i18n::text
