/*
 * Checks two helpers: one that accepts or refuses a text as an instance id, and one that picks a
 * name not yet taken. The id cases run through a table that pairs each input with its expected
 * error, so a new rule needs only a new row. The naming cases fix how the counter suffix is
 * chosen.
 */
#include "utils/instance_id.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace utils::instance_id {
namespace {

TEST(ValidateInstanceId, ChecksTheTrimmedTextInOrder) {
    struct Case {
        // An owned string, not a C string: the row with an embedded NUL passes its length 5, since
        // without it the text would end at "pa", which is valid.
        std::string id;
        std::optional<InstanceIdError> expected;
    };
    std::vector<Case> cases = {
        {"pack", std::nullopt},
        {"a", std::nullopt},
        {"my-pack_2", std::nullopt},
        {"  pack\t\n", std::nullopt},
        {"\u3000pack\u00a0", std::nullopt},  // Unicode white space is trimmed too
        {"", InstanceIdError::Empty},
        {" \t\r\n", InstanceIdError::Empty},
        {"\u2003", InstanceIdError::Empty},
        {"1pack", InstanceIdError::InvalidChars},
        {"Pack", InstanceIdError::InvalidChars},
        {"pa.ck", InstanceIdError::InvalidChars},
        {"pa ck", InstanceIdError::InvalidChars},
        {"-pack", InstanceIdError::InvalidChars},
        {"pack/..", InstanceIdError::InvalidChars},
        {"p\u00e4ck", InstanceIdError::InvalidChars},
        {"pack\n\n", std::nullopt},
        {std::string("pa\0ck", 5), InstanceIdError::InvalidChars},
        {"pack\xff", InstanceIdError::InvalidChars},
        {std::string(64, 'a'), std::nullopt},
        {"  " + std::string(64, 'a') + "  ", std::nullopt},
        {std::string(65, 'a'), InstanceIdError::TooLong},
        // The length counts characters, not bytes: 64 two-byte letters are
        // not too long, only of the wrong kind.
        {[] {
             // 64 letters of two bytes each make 128 bytes, so a limit counted in bytes would
             // report TooLong here instead of InvalidChars.
             std::string s;
             for (int i = 0; i < 64; ++i)
                 s += "\u00e4";
             return s;
         }(),
         InstanceIdError::InvalidChars},
        {"A" + std::string(64, 'a'), InstanceIdError::TooLong},  // length before characters
    };
    for (const auto& c : cases) {
        auto result = validate_instance_id(c.id);
        if (c.expected) {
            // ASSERT, not EXPECT: the next line reads the error, which exists only when the result
            // holds no value.
            ASSERT_FALSE(result) << c.id;
            EXPECT_EQ(result.error(), *c.expected) << c.id;
        } else {
            // The streamed operands are evaluated only when the expectation fails, so error() is
            // not called on a result that holds a value.
            EXPECT_TRUE(result) << c.id << ": " << message(result.error());
        }
    }
}

TEST(ValidateInstanceId, Messages) {
    EXPECT_EQ(message(InstanceIdError::Empty), "instance id is empty");
    EXPECT_EQ(message(InstanceIdError::TooLong), "instance id is too long (max 64 characters)");
    EXPECT_EQ(message(InstanceIdError::InvalidChars),
              "instance id must start with a lowercase letter and contain only lowercase "
              "letters, digits, hyphens, and underscores");
    EXPECT_EQ(debug(InstanceIdError::TooLong), "TooLong");
}

TEST(AllocateUniqueName, FirstFreeCounterFromTwo) {
    std::unordered_set<std::string> taken = {"a", "a-2"};
    EXPECT_EQ(allocate_unique_name(taken, "a"), "a-3");
    EXPECT_EQ(allocate_unique_name(taken, "b"), "b");
    std::set<std::string> gap = {"a-2"};
    EXPECT_EQ(allocate_unique_name(gap, "a"), "a");  // free, even when a-2 is taken
    // The gap at 4 is filled although x-5 is taken: the counter stops at the first free number,
    // not after the highest.
    std::set<std::string> many = {"x", "x-2", "x-3", "x-5"};
    EXPECT_EQ(allocate_unique_name(many, "x"), "x-4");
    std::set<std::string> exact = {"A"};
    EXPECT_EQ(allocate_unique_name(exact, "a"), "a");  // compared exactly
    std::set<std::string> blank = {" a "};
    EXPECT_EQ(allocate_unique_name(blank, " a "), " a -2");  // neither trimmed nor checked
}

}  // namespace
}  // namespace utils::instance_id
