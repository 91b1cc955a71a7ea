/*
 * Checks parse against accepted and refused texts, and compare through a ladder of versions in
 * rising order. The ladder test parses its own rows, so a row that does not parse stops the test
 * before its order is judged.
 */
#include "utils/text/semver.hpp"

#include <gtest/gtest.h>

namespace utils::semver {
namespace {

TEST(Semver, ParsesOnlyStrictVersions) {
    auto full = parse("1.22.333-beta.1.x-y+build.007");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->major, 1u);
    EXPECT_EQ(full->minor, 22u);
    EXPECT_EQ(full->patch, 333u);
    EXPECT_EQ(full->pre, (std::vector<std::string>{"beta", "1", "x-y"}));
    EXPECT_EQ(full->build, (std::vector<std::string>{"build", "007"}));

    // The last entry has well-formed digits and fails only because its major number does not fit
    // 64 bits. "-1.2.3" fails because the '-' at the start leaves an empty core.
    for (const char* bad :
         {"", "latest", "0.1", "1.2.3.4", "v0.2.0", "V0.2.0", " 0.2.0", "0.2.0\n", "01.2.3",
          "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.x", "-1.2.3",
          "1.2.3-beta+", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse(bad)) << '"' << bad << '"';
    }
    EXPECT_TRUE(parse("0.0.0"));
    EXPECT_TRUE(parse("1.2.3-0"));
    // Build metadata keeps the leading zero that "1.2.3-01" above is refused for.
    EXPECT_TRUE(parse("1.2.3+01"));
}

TEST(Semver, OrdersAsTheStandardWithBuildMetadataLast) {
    // Each row ranks strictly above the one before it.
    const char* ascending[] = {"0.0.9",      "0.1.0-alpha",  "0.1.0-alpha.1", "0.1.0-alpha.beta",
                               "0.1.0-beta", "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1",
                               "0.1.0",      "0.1.0+1",      "0.1.0+1.a",     "0.1.0+2",
                               "0.1.0+a",    "0.1.1",        "0.2.0",         "1.0.0",
                               "10.0.0"};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        auto lower = parse(ascending[i - 1]);
        auto higher = parse(ascending[i]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_TRUE(*lower < *higher) << ascending[i - 1] << " < " << ascending[i];
        // The reverse check catches an order that answers true both ways.
        EXPECT_FALSE(*higher < *lower) << ascending[i] << " !< " << ascending[i - 1];
    }
    EXPECT_EQ(compare(*parse("1.2.3-x.1"), *parse("1.2.3-x.1")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace utils::semver
