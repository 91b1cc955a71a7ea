/*
 * Checks how rule lists are evaluated and how rules are read from and written to JSON. Small
 * builders make the rules, and the evaluation tests mostly pass fixed OS and architecture names,
 * so their outcomes do not depend on the build; one test uses the compiled pair instead. The JSON
 * tests cover object and array input, the exact error messages, and a round trip through text.
 */
#include "instance/rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace instance::rules {
namespace {

Rule allow(std::optional<Os> os = std::nullopt) {
    return Rule{"allow", std::move(os), {}};
}
Rule disallow(std::optional<Os> os = std::nullopt) {
    return Rule{"disallow", std::move(os), {}};
}
Os named(std::string name) {
    return Os{std::move(name), std::nullopt};
}
Rule with_feature(std::string feature, bool expected) {
    return Rule{"allow", std::nullopt, std::map<std::string, bool>{{std::move(feature), expected}}};
}

// on_macos is the result expected for the pair "osx" and "x86_64"; label is printed when a row
// fails.
struct RulesCase {
    const char* label;
    std::vector<Rule> rules;
    bool on_macos;
};

TEST(RulesApply, TableOnMacosX8664) {
    // Neighbouring rows differ in one detail. A disallow for "osx-arm64" leaves the permission
    // standing because the joined name does not match x86_64, while a disallow for "osx" removes
    // it. "is_demo_user" is unknown to the launcher and counts as false, so the row expecting
    // false is the one that applies.
    const std::vector<RulesCase> cases = {
        {"empty list", {}, false},
        {"allow everywhere", {allow()}, true},
        {"allow, disallow osx-arm64", {allow(), disallow(named("osx-arm64"))}, true},
        {"allow, disallow osx", {allow(), disallow(named("osx"))}, false},
        {"disallow osx, allow", {disallow(named("osx")), allow()}, false},
        {"allow osx", {allow(named("osx"))}, true},
        {"allow osx-x86_64", {allow(named("osx-x86_64"))}, true},
        {"allow osx-arm64", {allow(named("osx-arm64"))}, false},
        {"allow osx on arm64", {allow(Os{"osx", "arm64"})}, false},
        {"allow x86_64 without name", {allow(Os{std::nullopt, "x86_64"})}, true},
        {"only a disallow that does not match", {disallow(named("linux-arm64"))}, false},
        {"custom resolution expected", {with_feature("has_custom_resolution", true)}, true},
        {"custom resolution refused", {with_feature("has_custom_resolution", false)}, false},
        {"other feature expected", {with_feature("is_demo_user", true)}, false},
        {"other feature refused", {with_feature("is_demo_user", false)}, true},
        {"os with neither field", {allow(Os{})}, true},
        {"action in capitals", {Rule{"Allow", std::nullopt, {}}}, false},
        {"name in capitals", {allow(named("OSX"))}, false},
        {"arch in capitals", {allow(Os{std::nullopt, "X86_64"})}, false},
        {"feature name in capitals", {with_feature("Has_Custom_Resolution", true)}, false},
        {"prefix of the name", {allow(named("os"))}, false},
        {"joined name with other arch", {allow(named("osx-aarch64"))}, false},
        {"empty features map", {Rule{"allow", std::nullopt, std::map<std::string, bool>{}}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules_apply(c.rules, "osx", "x86_64"), c.on_macos) << c.label;
    }
}

// On "osx" the disallow wins wherever it stands. Reversed, the unconditional allow is met first,
// so a permission already recorded has to be overturned. On "linux" the disallow does not match
// and both allows do.
TEST(RulesApply, OrderDoesNotChangeTheOutcome) {
    std::vector<Rule> rules = {allow(named("linux")), disallow(named("osx")), allow()};
    EXPECT_FALSE(rules_apply(rules, "osx", "x86_64"));
    EXPECT_TRUE(rules_apply(rules, "linux", "x86_64"));
    std::reverse(rules.begin(), rules.end());
    EXPECT_FALSE(rules_apply(rules, "osx", "x86_64"));
    EXPECT_TRUE(rules_apply(rules, "linux", "x86_64"));
}

TEST(RulesApply, BuildPairIsTheCompiledOne) {
    OsArch pair = build_os_arch();
    EXPECT_FALSE(pair.os.empty());
    EXPECT_FALSE(pair.arch.empty());
    // The names vary with the build, so the test asks only that they are not empty and that a rule
    // naming this OS matches.
    EXPECT_TRUE(rules_apply(std::vector<Rule>{allow(named(pair.os))}, pair.os, pair.arch));
}

TEST(RuleJson, ReadsObjectAndArrayForms) {
    // The unknown keys "version" and "extra" are ignored and null reads as an absent value, so the
    // result equals a rule that has only the OS name.
    auto rule = utils::json::from_str<Rule>(
        R"({"action":"allow","os":{"name":"osx","version":"^10\\.5","arch":null},"features":null,"extra":1})");
    ASSERT_TRUE(rule) << rule.error().text();
    EXPECT_EQ(*rule, allow(named("osx")));

    // Array elements are taken in the order of the Record field tuples: action, os, features, and
    // inside os first name, then arch.
    auto positional = utils::json::from_str<Rule>(R"(["disallow",["linux","arm64"],{"a":true}])");
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(*positional,
              (Rule{"disallow", Os{"linux", "arm64"}, std::map<std::string, bool>{{"a", true}}}));

    // Leaving out "features" gives the same rule as writing null for it.
    auto bare = utils::json::from_str<Rule>(R"({"action":"allow","os":null})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, allow());
}

TEST(RuleJson, ReadErrorsNameTheProblem) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Only action is required. A repeated key is an error at either depth, even when both values
    // are equal, as in the second row.
    const Case cases[] = {
        {R"({"os":{"name":"osx"}})", "missing field `action`"},
        {R"({"action":"allow","action":"allow"})", "duplicate field `action`"},
        {R"({"action":"allow","os":{"name":"a","name":"b"}})", "duplicate field `name`"},
        {R"({"action":"allow","features":{"x":"yes"}})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"("allow")", "invalid type: string \"allow\", expected struct Rule"},
        {R"({"action":"allow","os":5})", "invalid type: integer `5`, expected struct Os"},
    };
    for (const auto& c : cases) {
        auto rule = utils::json::from_str<Rule>(c.json);
        // Ends the test if the input parses after all, because error() may be read only from a
        // result that holds one.
        ASSERT_FALSE(rule) << c.json;
        EXPECT_EQ(rule.error().message, c.message) << c.json;
    }
}

TEST(RuleJson, WritesEveryKeyAndReadsBackEqual) {
    const Rule rules[] = {
        allow(),
        Rule{"disallow", Os{"osx-arm64", std::nullopt},
             std::map<std::string, bool>{{"b", false}, {"a", true}}},
    };
    // Absent optionals are written as null, not left out. In the second rule the map sorts its
    // keys, so "b", inserted first, comes after "a" in the text.
    auto first = utils::json::to_string(rules[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, R"({"action":"allow","os":null,"features":null})");
    auto second = utils::json::to_string(rules[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(
        *second,
        R"({"action":"disallow","os":{"name":"osx-arm64","arch":null},"features":{"a":true,"b":false}})");
    // The nulls written for the first rule have to turn back into empty optionals, or the
    // comparison of all members fails.
    for (const auto& rule : rules) {
        auto text = utils::json::to_string(rule);
        auto back = utils::json::from_str<Rule>(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, rule);
    }
}

}  // namespace
}  // namespace instance::rules
