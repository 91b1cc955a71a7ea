/*
 * Pins down how provider descriptions are read from JSON, written, compared and printed, and which
 * injector address each kind yields. The reader tests run tables of inputs; accepted ones are also
 * written back and read again from a parsed value, so both ways in must agree. The last test
 * builds providers through get_provider but only asks them for an address, so it needs no network.
 */
#include "auth/providers/base.hpp"

#include <gtest/gtest.h>

using auth::providers::AuthProviderConfig;
using auth::providers::elyby::ElyByAuthProvider;
using auth::providers::microsoft::MicrosoftAuthProvider;
using auth::providers::offline::OfflineAuthProvider;
using auth::providers::telegram::TGAuthProvider;

namespace auth::providers {
namespace {

namespace json = utils::json;

// The three arguments are all strings, in the order id, secret, name, so swapping two of them
// still compiles. The return converts the payload to the wrapping description.
AuthProviderConfig elyby(std::string id, std::string secret, std::string name) {
    return ElyByAuthProvider{std::move(id), std::move(secret), std::move(name)};
}

// value() throws when writing failed, so the running test fails instead of comparing against empty
// text.
std::string compact(const AuthProviderConfig& config) {
    return json::to_string(config).value();
}

// Each case gives an input, the description it must produce and the one form it is written back
// in. That form differs from the input where keys were dropped, a default was filled in or the
// array form was used.
TEST(AuthProviderConfig, ReadsWhatTheReaderAccepts) {
    struct Case {
        std::string_view input;
        AuthProviderConfig expected;
        std::string_view written;
    };
    const Case cases[] = {
        {R"({"type":"microsoft"})", MicrosoftAuthProvider{}, R"({"type":"microsoft"})"},
        {R"({"type":"offline"})", OfflineAuthProvider{}, R"({"type":"offline"})"},
        // The stray key is dropped and not written back.
        {R"({"type":"microsoft","client_id":"x"})", MicrosoftAuthProvider{},
         R"({"type":"microsoft"})"},
        // The tag may come last; unknown keys are ignored whatever they hold.
        {R"({"auth_base_url":"u","type":"telegram","extra":{"a":[1]}})", TGAuthProvider{"u"},
         R"({"type":"telegram","auth_base_url":"u"})"},
        {R"({"type":"ely.by","client_id":"a","client_secret":"b"})",
         elyby("a", "b", "Vantor Launcher"),
         R"({"type":"ely.by","client_id":"a","client_secret":"b","launcher_name":"Vantor Launcher"})"},
        {R"({"type":"ely.by","client_id":"","client_secret":" s ","launcher_name":"L"})",
         elyby("", " s ", "L"),
         R"({"type":"ely.by","client_id":"","client_secret":" s ","launcher_name":"L"})"},
        // The array form: the tag, then the payload's fields in order.
        {R"(["ely.by","a","b"])", elyby("a", "b", "Vantor Launcher"),
         R"({"type":"ely.by","client_id":"a","client_secret":"b","launcher_name":"Vantor Launcher"})"},
        {R"(["ely.by","a","b","N"])", elyby("a", "b", "N"),
         R"({"type":"ely.by","client_id":"a","client_secret":"b","launcher_name":"N"})"},
        {R"(["telegram","https://tg.example/"])", TGAuthProvider{"https://tg.example/"},
         R"({"type":"telegram","auth_base_url":"https://tg.example/"})"},
        {R"(["microsoft"])", MicrosoftAuthProvider{}, R"({"type":"microsoft"})"},
        // Escapes survive a round trip.
        {R"({"type":"telegram","auth_base_url":"a\"b\\c\n"})", TGAuthProvider{"a\"b\\c\n"},
         R"({"type":"telegram","auth_base_url":"a\"b\\c\n"})"},
    };
    for (const auto& c : cases) {
        auto read = json::from_str<AuthProviderConfig>(c.input);
        // The assertion comes first because the next lines dereference the result. It also leaves
        // the whole test, so cases after a failing one don't run.
        ASSERT_TRUE(read) << c.input << ": " << read.error().text();
        EXPECT_EQ(*read, c.expected) << c.input;
        EXPECT_EQ(compact(*read), c.written) << c.input;
        // The same input goes through a parsed value this time, which must not change the outcome,
        // whatever the order of the keys.
        auto from_value = json::from_value<AuthProviderConfig>(json::parse_value(c.input).value());
        ASSERT_TRUE(from_value) << c.input;
        EXPECT_EQ(*from_value, c.expected);
    }
}

// Covers wrong tags, missing, repeated or mistyped fields, wrong shapes and trailing text. Tags
// match exactly: a capital letter or a leading space makes an unknown variant.
TEST(AuthProviderConfig, RefusesWhatTheReaderRejects) {
    struct Case {
        std::string_view input;
        std::string_view error_contains;
    };
    // In the array form the reported length counts the fields after the tag. Ely.by takes two or
    // three: one field gives "invalid length 1", and four are refused as well.
    const Case cases[] = {
        {R"({"type":"Microsoft"})", "unknown variant `Microsoft`"},
        {R"({"type":"elyby"})",
         "unknown variant `elyby`, expected one of `microsoft`, `telegram`, `ely.by`, `offline`"},
        {R"({"type":" offline"})", "unknown variant"},
        {R"({"type":"telegram"})", "missing field `auth_base_url`"},
        {R"({"type":"ely.by","client_id":"a"})", "missing field `client_secret`"},
        {R"({"type":"ely.by","client_id":"a","client_secret":"b","launcher_name":null})",
         "invalid type: null, expected a string"},
        {R"({"type":"telegram","auth_base_url":5})", "invalid type: integer `5`"},
        {R"({"type":"telegram","auth_base_url":"a","auth_base_url":"b"})",
         "duplicate field `auth_base_url`"},
        {R"({"type":"offline","type":"offline"})", "duplicate field `type`"},
        {R"({})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"({"type":1})", "invalid type"},
        {R"("offline")", "expected internally tagged enum AuthProviderConfig"},
        {R"(null)", "expected internally tagged enum AuthProviderConfig"},
        {R"(true)", "expected internally tagged enum AuthProviderConfig"},
        {R"(["ely.by","a"])", "invalid length 1"},
        {R"(["ely.by","a","b","c","d"])", "invalid length"},
        {R"(["telegram"])", "invalid length 0"},
        {R"(["microsoft","x"])", "invalid length"},
        {R"({"type":"microsoft"} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto read = json::from_str<AuthProviderConfig>(c.input);
        ASSERT_FALSE(read) << c.input;
        // Matches a part of the text, so a case can name just the words that set its error apart.
        EXPECT_NE(read.error().text().find(c.error_contains), std::string::npos)
            << c.input << ": " << read.error().text();
    }
}

TEST(AuthProviderConfig, OptionalDescriptionIsNullWhenAbsent) {
    using Optional = std::optional<AuthProviderConfig>;
    // Two layers are checked: the read itself succeeds, and the optional inside it is empty.
    auto none = json::from_str<Optional>("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(json::to_string(Optional{}).value(), "null");
    auto some = json::from_str<Optional>(R"({"type":"offline"})");
    ASSERT_TRUE(some && some->has_value());
    // The first dereference opens the read result, the second the optional.
    EXPECT_EQ(**some, AuthProviderConfig{OfflineAuthProvider{}});
    // A present but unknown description stays an error; it must not quietly turn into an absent
    // one.
    EXPECT_FALSE(json::from_str<Optional>(R"({"type":"nope"})"));
    // An absent description never equals a present one.
    EXPECT_NE(Optional{}, Optional{MicrosoftAuthProvider{}});
    EXPECT_EQ(Optional{}, Optional{});
}

TEST(AuthProviderConfig, EqualityIsByKindAndEveryText) {
    EXPECT_EQ(AuthProviderConfig{MicrosoftAuthProvider{}},
              AuthProviderConfig{MicrosoftAuthProvider{}});
    EXPECT_EQ(AuthProviderConfig{OfflineAuthProvider{}}, AuthProviderConfig{OfflineAuthProvider{}});
    EXPECT_NE(AuthProviderConfig{MicrosoftAuthProvider{}},
              AuthProviderConfig{OfflineAuthProvider{}});
    EXPECT_EQ(AuthProviderConfig{TGAuthProvider{"u"}}, AuthProviderConfig{TGAuthProvider{"u"}});
    // Addresses are compared as text, with no URL normalising, so a trailing slash makes two
    // descriptions differ.
    EXPECT_NE(AuthProviderConfig{TGAuthProvider{"u"}}, AuthProviderConfig{TGAuthProvider{"u/"}});
    EXPECT_EQ(elyby("a", "b", "c"), elyby("a", "b", "c"));
    // This line and the next two change one field at a time, name, secret and id, so a comparison
    // that skipped one of them would be caught.
    EXPECT_NE(elyby("a", "b", "c"), elyby("a", "b", "d"));
    EXPECT_NE(elyby("a", "b", "c"), elyby("a", "x", "c"));
    EXPECT_NE(elyby("a", "b", "c"), elyby("x", "b", "c"));

    // Changing the clone must leave the original alone, which shows that the two share no storage.
    auto original = elyby("a", "b", "c");
    auto copy = original.clone();
    std::get<ElyByAuthProvider>(copy).client_id = "changed";
    EXPECT_EQ(std::get<ElyByAuthProvider>(original).client_id, "a");
}

TEST(AuthProviderConfig, DiagnosticTextNeverShowsTheClientSecret) {
    EXPECT_EQ(AuthProviderConfig{MicrosoftAuthProvider{}}.debug(),
              "Microsoft(MicrosoftAuthProvider)");
    EXPECT_EQ(AuthProviderConfig{OfflineAuthProvider{}}.debug(), "Offline(OfflineAuthProvider)");
    // The quote inside the address must come out escaped, so the printed value keeps clear bounds.
    EXPECT_EQ(AuthProviderConfig{TGAuthProvider{"https://tg/\"x"}}.debug(),
              R"(Telegram(TGAuthProvider { auth_base_url: "https://tg/\"x" }))");
    auto text = elyby("id", "s3cr3t-value", "Vantor Launcher").debug();
    EXPECT_EQ(
        text,
        R"(ElyBy(ElyByAuthProvider { client_id: "id", client_secret: ***, launcher_name: "Vantor Launcher" }))");
    // Searches for only the first part of the secret, so a shortened leak would fail too.
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

TEST(AuthProviderConfig, InjectorUrlPerProvider) {
    ProviderOptions options;
    options.elyby.injector_url = "https://injector.example/";
    EXPECT_EQ(get_injector_url(MicrosoftAuthProvider{}, options), std::nullopt);
    EXPECT_EQ(get_injector_url(OfflineAuthProvider{}, options), std::nullopt);
    // The address comes back exactly as configured; this case and the next show that a trailing
    // slash is neither added nor removed.
    EXPECT_EQ(get_injector_url(TGAuthProvider{"https://tg.example/api"}, options),
              "https://tg.example/api");
    EXPECT_EQ(get_injector_url(TGAuthProvider{"https://tg.example/api/"}, options),
              "https://tg.example/api/");
    EXPECT_EQ(get_injector_url(elyby("a", "b", "c"), options), "https://injector.example/");
    // The real service by default.
    EXPECT_EQ(get_injector_url(elyby("a", "b", "c")),
              "https://authserver.ely.by/api/authlib-injector/");

    // The provider keeps its own copy of the description.
    std::unique_ptr<AuthProvider> provider;
    {
        // The description dies at the end of this block, before the provider is asked, so a
        // provider that held a mere reference to it would read a dead object.
        AuthProviderConfig config = TGAuthProvider{"https://kept.example"};
        provider = get_provider(config, options);
    }
    EXPECT_EQ(provider->get_injector_url(), "https://kept.example");
}

}  // namespace
}  // namespace auth::providers
