/*
 * Pins down generated UUIDs, their text forms and their JSON form. Name-based ids are compared
 * with fixed values, since the same input must give the same id, while random ones can only be
 * checked for their marker bits and for repeats. The text tests run each input through both
 * parsers, because the two differ in which wrappers they accept.
 */
#include "utils/text/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace utils::uuid {
namespace {

TEST(Uuid, NameBasedVersion3MatchesKnownValues) {
    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    // Offline players' ids and the RFC's own example name.
    const Case cases[] = {
        {"Steve", "e9df5bd1-28bb-31c6-8eb0-4ad41f47d874"},
        {"Player", "39cda99e-2e3e-37ac-a3c8-32171388b3e5"},
        {"python.org", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(new_v3(NAMESPACE_DNS, c.name)), c.expected) << c.name;
    }
    // The name's bytes are used exactly as given.
    EXPECT_NE(new_v3(NAMESPACE_DNS, "steve"), new_v3(NAMESPACE_DNS, "Steve"));
    EXPECT_NE(new_v3(NAMESPACE_DNS, " Steve"), new_v3(NAMESPACE_DNS, "Steve"));
    // An empty name is valid input: the digest then covers the name space alone.
    auto empty = new_v3(NAMESPACE_DNS, "");
    EXPECT_EQ(empty.version(), Uuid::version_name_based_md5);
    EXPECT_EQ(empty.variant(), Uuid::variant_rfc_4122);
}

TEST(Uuid, RandomVersion4HasItsBitsAndDiffers) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto u = new_v4();
        EXPECT_EQ(u.version(), Uuid::version_random_number_based);
        EXPECT_EQ(u.variant(), Uuid::variant_rfc_4122);
        seen.insert(to_string(u));
    }
    // The set drops duplicates, so a smaller size means that two of the 64 ids were equal.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, TextForms) {
    const std::string canonical = "e9df5bd1-28bb-31c6-8eb0-4ad41f47d874";
    struct Case {
        std::string_view text;
        bool plain;  // accepted by parse
        bool any;    // accepted by parse_any
    };
    const Case cases[] = {
        {"e9df5bd1-28bb-31c6-8eb0-4ad41f47d874", true, true},
        {"E9DF5BD1-28BB-31C6-8EB0-4AD41F47D874", true, true},
        {"e9df5bd128bb31c68eb04ad41f47d874", true, true},
        {"{e9df5bd1-28bb-31c6-8eb0-4ad41f47d874}", false, true},
        {"urn:uuid:e9df5bd1-28bb-31c6-8eb0-4ad41f47d874", false, true},
    };
    for (const auto& c : cases) {
        auto plain = parse(c.text);
        auto any = parse_any(c.text);
        // These assertions end the test on a mismatch, before an empty optional could be
        // dereferenced below.
        ASSERT_EQ(plain.has_value(), c.plain) << c.text;
        ASSERT_EQ(any.has_value(), c.any) << c.text;
        if (plain) {
            EXPECT_EQ(to_string(*plain), canonical);
        }
        // Needs no guard as long as every row has `any` set; a row with it false would need one.
        EXPECT_EQ(to_string(*any), canonical);
    }
    // Some entries have an accepted length and fail on content: the one ending in 8741 has 36
    // characters, but a 3 where the second hyphen belongs. Braces and the URN prefix demand the
    // hyphenated form, so bare digits inside them fail.
    const std::string_view bad[] = {
        "",
        "e9df5bd1-28bb-31c6-8eb0-4ad41f47d87",
        "e9df5bd1-28bb-31c6-8eb0-4ad41f47d8745",
        "e9df5bd1x28bb-31c6-8eb0-4ad41f47d874",
        "g9df5bd1-28bb-31c6-8eb0-4ad41f47d874",
        "e9df5bd128bb31c68eb04ad41f47d87",
        "e9df5bd1-28bb31c6-8eb0-4ad41f47d8741",
        "{e9df5bd128bb31c68eb04ad41f47d874}",
        "urn:uuid:e9df5bd128bb31c68eb04ad41f47d874",
        "{e9df5bd1-28bb-31c6-8eb0-4ad41f47d874",
    };
    for (auto text : bad) {
        EXPECT_FALSE(parse(text)) << text;
        EXPECT_FALSE(parse_any(text)) << text;
    }
}

TEST(Uuid, JsonReadsPlainFormsAndWritesLowerCase) {
    auto read = json::from_str<Uuid>(R"("E9DF5BD128BB31C68EB04AD41F47D874")");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*json::to_string(*read), R"("e9df5bd1-28bb-31c6-8eb0-4ad41f47d874")");

    auto bad = json::from_str<Uuid>(R"("not-a-uuid")");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("a UUID string"), std::string::npos);
    // A JSON number fails while the string is being read, before any UUID parsing.
    EXPECT_FALSE(json::from_str<Uuid>("5"));
    // The default codec reads with `parse`, so braces are refused here; AnyFormCodec is the one
    // that takes them.
    EXPECT_FALSE(json::from_str<Uuid>(R"("{e9df5bd1-28bb-31c6-8eb0-4ad41f47d874}")"));
}

}  // namespace
}  // namespace utils::uuid
