/*
 * Pins the exact text of instance handles, since that text serves as a key. Tables cover the form
 * made from a URL and an id, where the whole output is compared; the random forms are checked for
 * prefix, length and layout by a shared helper. The last tests cover the display and debug forms
 * and the trip through JSON, with the error for a value of the wrong type.
 */
#include "instance/handle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace instance::handle {
namespace {

TEST(InstanceHandleRemote, EncodesTheIdByteByByte) {
    // Each byte is encoded by itself: "é" is two bytes in UTF-8 and gives "%C3%A9". "%" is encoded
    // too, so an id that already looks encoded keeps a handle of its own.
    const std::pair<std::string, std::string> cases[] = {
        {"My Pack/1", "My%20Pack%2F1"},
        {"a b", "a%20b"},
        {"~x_y.z-1", "~x_y.z-1"},
        {"100%", "100%25"},
        {"é", "%C3%A9"},
        {"", ""},
        {"a#b?c", "a%23b%3Fc"},
        {"AZaz09", "AZaz09"},
    };
    for (const auto& [id, encoded] : cases) {
        EXPECT_EQ(InstanceHandle::remote("https://example.com/m.json", id).text,
                  "remote:https://example.com/m.json#" + encoded)
            << id;
    }
}

TEST(InstanceHandleRemote, DropsOnlyTrailingSlashes) {
    // Only slashes at the very end go: in "/x/?q" the slash stands before the query and stays,
    // while in "/x/?q/" the last one goes although it belongs to the query. A URL of slashes alone
    // shrinks to nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.com/packs/", "https://example.com/packs"},
        {"https://example.com/packs//", "https://example.com/packs"},
        {"https://example.com/", "https://example.com"},
        {"https://example.com/x/?q", "https://example.com/x/?q"},
        {"https://example.com/x/?q/", "https://example.com/x/?q"},
        {"HTTPS://Example.COM/A%20B", "HTTPS://Example.COM/A%20B"},  // never re-encoded
        {"", ""},
        {"///", ""},
    };
    for (const auto& [url, kept] : cases) {
        EXPECT_EQ(InstanceHandle::remote(url, "id").text, "remote:" + kept + "#id") << url;
    }
    EXPECT_EQ(InstanceHandle::remote("https://example.com/m", "").text,
              "remote:https://example.com/m#");
}

TEST(InstanceHandleRemote, EqualInputsGiveEqualHandles) {
    EXPECT_EQ(InstanceHandle::remote("https://a/m/", "x y"),
              InstanceHandle::remote("https://a/m", "x y"));
    EXPECT_NE(InstanceHandle::remote("https://a/m", "x"),
              InstanceHandle::remote("https://a/m", "X"));
}

// "prefix" followed by a random version-4 UUID in lower-case hyphenated form.
void expect_fresh_uuid_handle(const std::string& text, std::string_view prefix) {
    // Fatal, because the substr below throws when the text is shorter than the prefix; the size
    // check likewise guards the indexing that follows.
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    const std::string uuid = text.substr(prefix.size());
    ASSERT_EQ(uuid.size(), 36u) << text;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(uuid[i], '-') << text;
        } else {
            EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') || (uuid[i] >= 'a' && uuid[i] <= 'f'))
                << text;
        }
    }
    // Index 14 opens the third group and index 19 the fourth, whose top two bits are 10 and so
    // leave only 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4') << text;                                               // version
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string::npos) << text;  // variant
}

TEST(InstanceHandleFresh, RecoveredAndLocalHandlesAreNewUuids) {
    const auto a = InstanceHandle::recovered_new();
    const auto b = InstanceHandle::recovered_new();
    EXPECT_NE(a, b);
    // 10 characters of "recovered:" and 36 of UUID.
    EXPECT_EQ(a.text.size(), 46u);
    expect_fresh_uuid_handle(a.text, "recovered:");
    expect_fresh_uuid_handle(b.text, "recovered:");
    const auto local = InstanceHandle::local_new();
    expect_fresh_uuid_handle(local.text, "local:");
    EXPECT_NE(local, InstanceHandle::local_new());
}

TEST(InstanceHandleForms, DisplayIsTheTextAndDebugQuotesIt) {
    const InstanceHandle h{"remote:https://a/m#say \"hi\"\\"};
    EXPECT_EQ(fmt::format("{}", h), "remote:https://a/m#say \"hi\"\\");
    EXPECT_EQ(h.debug(), R"(InstanceHandle("remote:https://a/m#say \"hi\"\\"))");
    EXPECT_EQ(h.debug_multiline(),
              "InstanceHandle(\n    \"remote:https://a/m#say \\\"hi\\\"\\\\\",\n)");
    EXPECT_EQ(InstanceHandle{"a\nb"}.debug(), R"(InstanceHandle("a\nb"))");
}

TEST(InstanceHandleJson, IsAString) {
    const InstanceHandle h{"local:x"};
    EXPECT_EQ(utils::json::to_string(h), R"("local:x")");
    auto read = utils::json::from_str<InstanceHandle>(R"("local:x")");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, h);
    // The words "a string" at the end of the message are what the codec passes to read_string.
    auto wrong = utils::json::from_str<InstanceHandle>("7");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace instance::handle
