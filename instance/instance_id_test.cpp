/*
 * Checks id validation and unique name allocation against fixed inputs. One table drives the
 * validator and pins both its verdicts and the order of its checks. The error texts are compared
 * word for word, so a change of wording must be made here as well. The allocator is run on ordered
 * and unordered sets, with gaps in the counters and with names the validator would refuse.
 */
#include "instance/instance_id.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace utils::instance_id {
namespace {

TEST(ValidateInstanceId, ChecksTheTrimmedTextInOrder) {
    struct Case {
        std::string id;
        std::optional<InstanceIdError> expected;
    };
    // No value means the id is valid. Text after the first zero byte counts only where the length
    // is given, as in the row built with length 5; a plain literal would stop at "pa" and pass.
    std::vector<Case> cases = {
        {"pack", std::nullopt},
        {"a", std::nullopt},
        {"my-pack_2", std::nullopt},
        {"  pack\t\n", std::nullopt},
        {"\u3000pack\u00a0", std::nullopt},  // Unicode white space is trimmed too
        {"", InstanceIdError{InstanceIdError::Kind::Empty}},
        {" \t\r\n", InstanceIdError{InstanceIdError::Kind::Empty}},
        {"\u2003", InstanceIdError{InstanceIdError::Kind::Empty}},
        {"1pack", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"Pack", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"pa.ck", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"pa ck", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"-pack", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"pack/..", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"p\u00e4ck", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"pack\n\n", std::nullopt},
        {std::string("pa\0ck", 5), InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"pack\xff", InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {std::string(64, 'a'), std::nullopt},
        {"  " + std::string(64, 'a') + "  ", std::nullopt},
        {std::string(65, 'a'), InstanceIdError{InstanceIdError::Kind::TooLong}},
        // The length counts characters, not bytes: 64 two-byte letters are
        // not too long, only of the wrong kind.
        {[] {
             std::string s;
             // 64 letters of two bytes make 128 bytes but 64 characters, which is exactly the
             // limit, so the pattern is what refuses them.
             for (int i = 0; i < 64; ++i)
                 s += "\u00e4";
             return s;
         }(),
         InstanceIdError{InstanceIdError::Kind::InvalidChars}},
        {"A" + std::string(64, 'a'),
         InstanceIdError{InstanceIdError::Kind::TooLong}},  // length before characters
    };
    for (const auto& c : cases) {
        auto result = validate_instance_id(c.id);
        if (c.expected) {
            // Must be an ASSERT: reading error() from a successful result is undefined, so the
            // test has to stop before the next line. The rows after a wrongly accepted id are then
            // not run.
            ASSERT_FALSE(result) << c.id;
            EXPECT_EQ(result.error(), *c.expected) << c.id;
        } else {
            // The streamed text is evaluated only when the check fails, which is when error() may
            // be read.
            EXPECT_TRUE(result) << c.id << ": " << result.error().message();
        }
    }
}

TEST(ValidateInstanceId, Messages) {
    EXPECT_EQ(InstanceIdError{InstanceIdError::Kind::Empty}.message(), "instance id is empty");
    EXPECT_EQ(InstanceIdError{InstanceIdError::Kind::TooLong}.message(),
              "instance id is too long (max 64 characters)");
    EXPECT_EQ(InstanceIdError{InstanceIdError::Kind::InvalidChars}.message(),
              "instance id must start with a lowercase letter and contain only lowercase "
              "letters, digits, hyphens, and underscores");
    EXPECT_EQ(InstanceIdError{InstanceIdError::Kind::TooLong}.debug(), "TooLong");
}

TEST(AllocateUniqueName, FirstFreeCounterFromTwo) {
    // With "a" and "a-2" taken, the counter starts at 2, finds that taken and stops at 3.
    std::unordered_set<std::string> taken = {"a", "a-2"};
    EXPECT_EQ(allocate_unique_name(taken, "a"), "a-3");
    EXPECT_EQ(allocate_unique_name(taken, "b"), "b");
    std::set<std::string> gap = {"a-2"};
    EXPECT_EQ(allocate_unique_name(gap, "a"), "a");  // free, even when a-2 is taken
    // The first gap wins, not the number after the highest: 2 and 3 are taken, 4 is free, and
    // "x-5" is never looked up.
    std::set<std::string> many = {"x", "x-2", "x-3", "x-5"};
    EXPECT_EQ(allocate_unique_name(many, "x"), "x-4");
    std::set<std::string> exact = {"A"};
    EXPECT_EQ(allocate_unique_name(exact, "a"), "a");  // compared exactly
    std::set<std::string> blank = {" a "};
    EXPECT_EQ(allocate_unique_name(blank, " a "), " a -2");  // neither trimmed nor checked
}

}  // namespace
}  // namespace utils::instance_id
