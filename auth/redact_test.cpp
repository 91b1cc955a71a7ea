/*
 * Checks that redaction removes quoted strings from JSON error texts and leaves the rest as it
 * was, first on written samples and then on an error from the real reader.
 */
#include "auth/redact.hpp"

#include <gtest/gtest.h>

#include "utils/text/json.hpp"

namespace auth::redact {
namespace {

TEST(Redact, ReaderErrorsKeepOnlyThatAStringWasFound) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // In the second sample the scan steps over `\"` and `\\` as pairs, so the last quote is the
    // one that closes. A string left open is dropped to the end of the text. The word "string"
    // without a quote after it stays.
    const Case cases[] = {
        {R"(invalid type: string "secret", expected struct UserInfo at line 1 column 9)",
         "invalid type: a string, expected struct UserInfo at line 1 column 9"},
        {R"(invalid value: string "a\"b\\", expected a UUID string)",
         "invalid value: a string, expected a UUID string"},
        {R"(x string "one" and string "two")", "x a string and a string"},
        {R"(unterminated string "abc)", "unterminated a string"},
        {"missing field `accounts`", "missing field `accounts`"},
        {"invalid type: integer `5`, expected a string",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_string_values(c.text), c.expected) << c.text;
    }
    // What the reader really writes.
    auto error = utils::json::from_str<std::uint32_t>(R"("tok\"en")");
    ASSERT_FALSE(error);
    auto text = without_string_values(error.error().text());
    EXPECT_EQ(text.find("tok"), std::string::npos) << text;
    EXPECT_NE(text.find("invalid type: a string, expected u32"), std::string::npos) << text;
}

}  // namespace
}  // namespace auth::redact
