/*
 * Pins down how version texts split, rank and match by prefix, and which texts the two validity
 * checks accept. Most tests walk a table and stream the text concerned into the failure message,
 * so a broken entry can be told from its neighbours. The fragment tests build their lists with the
 * same splitter that the first test checks, so a fault there can show up in the ordering and
 * prefix tests too.
 */
#include "generate/loader/version_fragment.hpp"

#include <gtest/gtest.h>

#include "generate/loader/version_text.hpp"

namespace generate::loader {
namespace {

using Kind = VersionFragment::Kind;

TEST(VersionFragment, SplitsIntoPieces) {
    struct Case {
        std::string text;
        std::vector<VersionFragment> parts;
    };
    const auto n = VersionFragment::of_number;
    const auto t = VersionFragment::of_text;
    const VersionFragment beta{Kind::Beta, {}, 0};
    // The two long neighbours sit on either side of the 64-bit limit: the first is the largest
    // value that is still a number, the next is one more and stays text. A piece mixing digits and
    // letters is never split further.
    const Case cases[] = {
        {"21.1.77", {n(21), n(1), n(77)}},
        {"21.1.10-beta", {n(21), n(1), n(10), beta}},
        {"21.01.5", {n(21), n(1), n(5)}},
        {"1.0+build.3", {n(1), n(0), t("build"), n(3)}},
        {"BETA", {beta}},
        {"Beta", {beta}},
        {"ALPHA-snapshot", {{Kind::Alpha, {}, 0}, {Kind::Snapshot, {}, 0}}},
        {"RC1", {t("RC1")}},
        {"21..5", {n(21), t(""), n(5)}},
        {"21.", {n(21), t("")}},
        {"", {t("")}},
        {"18446744073709551615", {n(18446744073709551615ULL)}},
        {"18446744073709551616", {t("18446744073709551616")}},
        {"123456789012345678901", {t("123456789012345678901")}},
        {"1a", {t("1a")}},
        {"25w14craftmine", {t("25w14craftmine")}},
    };
    for (const auto& c : cases) {
        // Equality goes through the three-way operator, so a leading zero lost in "01" does not
        // matter.
        EXPECT_EQ(VersionFragment::string_to_parts(c.text), c.parts) << c.text;
    }
}

// "21.0.0-x" comes before "21.0.0-1" because the fourth pieces differ in kind, and text ranks
// below a number.
TEST(VersionFragment, OrdersVersionTexts) {
    // Each text ranks strictly below the next.
    const std::vector<std::string> ascending = {
        "alpha",
        "Beta",
        "snapshot",
        "",  // the empty text, the least text
        "RC1",
        "rc1",
        "0",
        "20.2.3",
        "20.2.3-beta",  // a longer list ranks above its prefix
        "21.0.0",
        "21.0.0-alpha",
        "21.0.0-beta",
        "21.0.0-x",
        "21.0.0-1",
        "21.1.9",
        "21.1.10-beta",
        "21.1.77",
    };
    // Checking neighbours is enough as long as the order is transitive; a new text must go in at
    // its exact rank.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = VersionFragment::string_to_parts(ascending[i]);
        auto b = VersionFragment::string_to_parts(ascending[i + 1]);
        EXPECT_TRUE(compare_parts(a, b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_parts(b, a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_TRUE(compare_parts(VersionFragment::string_to_parts("21.01.5"),
                              VersionFragment::string_to_parts("21.1.5")) == 0);
    EXPECT_TRUE(compare_parts(VersionFragment::string_to_parts("1.0-BETA"),
                              VersionFragment::string_to_parts("1.0-beta")) == 0);
}

TEST(VersionFragment, PrefixMatching) {
    auto parts = VersionFragment::string_to_parts;
    EXPECT_TRUE(starts_with_parts(parts("21.1.77"), parts("21.1")));
    EXPECT_TRUE(starts_with_parts(parts("21.01.77"), parts("21.1")));
    EXPECT_TRUE(starts_with_parts(parts("21.1"), parts("21.1")));
    // Pieces are compared whole, 10 against 1, where a plain character prefix would have matched.
    EXPECT_FALSE(starts_with_parts(parts("21.10.1"), parts("21.1")));
    EXPECT_FALSE(starts_with_parts(parts("21"), parts("21.1")));
}

// Spaces pass here, while the stricter check below rejects "1 2".
TEST(VersionText, GameVersionIdsAreAnyOneFolderName) {
    for (std::string_view ok : {"1.20.1", "1.14 Pre-Release 5", "3D Shareware v1.34", "22w13a"}) {
        EXPECT_TRUE(is_game_version_id(ok)) << ok;
    }
    for (std::string_view bad : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_FALSE(is_game_version_id(bad)) << bad;
    }
}

TEST(VersionText, OnlyPlainNames) {
    for (std::string_view ok : {"1.20.1", "47.2.0", "1.20.1-47.2.0", "0.15.11+build.1", "a_b"}) {
        EXPECT_TRUE(is_safe_version_text(ok)) << ok;
    }
    // The last entry gives its length because a plain literal would end at the zero byte and test
    // only "a".
    const std::string_view bad_texts[] = {"",     "..",    "../x", "a/b",
                                          "a\\b", "1 2",   "1?x",  "x#",
                                          "%2e",  "1.0\n", ".",    std::string_view("a\0b", 3)};
    for (std::string_view bad : bad_texts) {
        EXPECT_FALSE(is_safe_version_text(bad)) << bad;
    }
}

}  // namespace
}  // namespace generate::loader
