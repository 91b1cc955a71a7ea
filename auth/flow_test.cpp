/*
 * Checks the sign-in flow against a provider whose answers are scripted, and then the offline
 * provider through the public entry point. A test fills the shared script, runs the flow to its
 * end on a runtime, and compares both the result and the recorded order of provider calls, which
 * shows the path the flow took. A token without a scripted profile counts as rejected, so a test
 * gets an expired token simply by not naming it. Tests that run several cases put a new script in
 * place before each run.
 */
#include "auth/flow.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "auth/recording_prompt_test_support.hpp"
#include "auth/test_support.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http_test_support.hpp"

using utils::runtime::Task;

namespace auth::flow {
namespace {

using providers::AuthProvider;
using providers::AuthProviderError;
using providers::AuthTokens;
using user_info::AccountData;
using user_info::UserInfo;
using vantor::test::http_error;

// Puts an HTTP error inside a Telegram error, so the flow has to look through the provider's layer
// to find the status.
AuthProviderError telegram_http(utils::http::Error e) {
    return AuthProviderError{providers::telegram::TelegramAuthError{
        providers::telegram::TelegramAuthError::Kind::Http, std::move(e)}};
}

// Reads as a rejected token only when it answers a profile read; from authenticate or refresh the
// same error ends the flow.
AuthProviderError rejected(std::uint16_t status = 401) {
    return telegram_http(http_error(utils::http::Error::Kind::Status, status));
}

UserInfo player(std::string name) {
    // The initializers in braces run from left to right, so the UUID is computed before `name` is
    // moved away. Equal names give equal users, which lets tests compare whole accounts.
    return UserInfo{utils::uuid::new_v3(utils::uuid::NAMESPACE_DNS, name), std::move(name)};
}

// A provider whose answers are given in advance, one queue per operation;
// an operation without a queued answer fails the test.
class ScriptedProvider final : public AuthProvider {
  public:
    // Shared between test and provider, because the flow takes ownership of the provider while the
    // test still has to read `calls` after the run.
    struct Script {
        std::deque<std::expected<AuthTokens, AuthProviderError>> authenticate;
        std::deque<std::expected<std::optional<AuthTokens>, AuthProviderError>> refresh;
        // By access token; a token without an entry is rejected with 401.
        std::map<std::string, std::expected<UserInfo, AuthProviderError>> profiles;
        std::vector<std::string> calls;  // "authenticate", "refresh:<token>", "user_info:<token>"
    };

    explicit ScriptedProvider(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Task<std::expected<AuthTokens, AuthProviderError>> authenticate(
        utils::http::Client, std::shared_ptr<AuthMessageProvider>) override {
        // Recorded before the queue is looked at, so an unexpected call shows up in `calls` too.
        script_->calls.push_back("authenticate");
        if (script_->authenticate.empty()) {
            // ADD_FAILURE marks the test as failed and carries on; the fatal macros contain a
            // plain `return`, which a coroutine may not have. The error returned next ends the
            // flow at once.
            ADD_FAILURE() << "unexpected authenticate";
            co_return std::unexpected(rejected(400));
        }
        auto answer = std::move(script_->authenticate.front());
        script_->authenticate.pop_front();
        co_return answer;
    }
    Task<std::expected<std::optional<AuthTokens>, AuthProviderError>> refresh(
        utils::http::Client, std::string refresh_token) override {
        script_->calls.push_back("refresh:" + refresh_token);
        if (script_->refresh.empty()) {
            ADD_FAILURE() << "unexpected refresh";
            // An empty optional, not an error: the flow goes on to authenticate as if the provider
            // had nothing to renew.
            co_return std::nullopt;
        }
        auto answer = std::move(script_->refresh.front());
        script_->refresh.pop_front();
        co_return answer;
    }
    Task<std::expected<UserInfo, AuthProviderError>> get_user_info(
        utils::http::Client, std::string access_token) override {
        script_->calls.push_back("user_info:" + access_token);
        // Looked up and copied, not consumed, so the same token gets the same answer however often
        // it is checked.
        auto it = script_->profiles.find(access_token);
        if (it == script_->profiles.end()) {
            co_return std::unexpected(rejected());
        }
        co_return it->second;
    }
    std::optional<std::string> get_injector_url() const override { return std::nullopt; }

  private:
    std::shared_ptr<Script> script_;
};

class SignInFlow : public ::testing::Test {
  protected:
    // Builds a new provider over whatever `script` points to now, so a script must be replaced
    // before this call, not after it. Blocks until the flow has ended.
    std::expected<AccountData, PerformAuthError> run(std::optional<AccountData> stored) {
        return runtime.block_on(perform_auth_with(
            std::make_unique<ScriptedProvider>(script), client,
            std::make_shared<vantor::test::auth::RecordingMessageProvider>(), std::move(stored)));
    }

    utils::runtime::Runtime runtime{2};
    utils::http::Client client = utils::http::Client::create().value();
    std::shared_ptr<ScriptedProvider::Script> script = std::make_shared<ScriptedProvider::Script>();
};

// Two steps, FetchUserInfo and Success. The refresh and authenticate queues are empty, so a
// needless renewal or sign-in would fail the test by itself.
TEST_F(SignInFlow, StoredTokenStillValidChecksItOnceAndKeepsTheTokens) {
    // The user name changed at the service: the result carries the new one.
    script->profiles.emplace("stored-access", player("Renamed"));
    auto result = run(AccountData{"stored-access", "stored-refresh", player("Old")});
    ASSERT_TRUE(result) << result.error().message();
    // The outer parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*result, (AccountData{"stored-access", "stored-refresh", player("Renamed")}));
    EXPECT_EQ(script->calls, std::vector<std::string>{"user_info:stored-access"});
}

TEST_F(SignInFlow, NewSignInAuthenticatesThenReadsTheProfile) {
    script->authenticate.push_back(AuthTokens{"fresh", "fresh-refresh"});
    script->profiles.emplace("fresh", player("Steve"));
    auto result = run(std::nullopt);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (AccountData{"fresh", "fresh-refresh", player("Steve")}));
    EXPECT_EQ(script->calls, (std::vector<std::string>{"authenticate", "user_info:fresh"}));
}

// "expired" has no profile entry, so its check gives 401 and the flow turns to Refresh with
// "old-refresh".
TEST_F(SignInFlow, ExpiredTokenIsRefreshed) {
    // The refreshed tokens carry no refresh token: the result has none.
    script->refresh.push_back(std::optional<AuthTokens>(AuthTokens{"renewed", std::nullopt}));
    script->profiles.emplace("renewed", player("Steve"));
    auto result = run(AccountData{"expired", "old-refresh", player("Steve")});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (AccountData{"renewed", std::nullopt, player("Steve")}));
    EXPECT_EQ(script->calls, (std::vector<std::string>{"user_info:expired", "refresh:old-refresh",
                                                       "user_info:renewed"}));
}

// The stored refresh token is offered once; the empty optional sends the flow to Authenticate
// without an error.
TEST_F(SignInFlow, ProviderThatCannotRefreshSignsInAgain) {
    script->refresh.push_back(std::optional<AuthTokens>{});
    script->authenticate.push_back(AuthTokens{"fresh", std::nullopt});
    script->profiles.emplace("fresh", player("Steve"));
    auto result = run(AccountData{"expired", "ignored-refresh", player("Steve")});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (AccountData{"fresh", std::nullopt, player("Steve")}));
    EXPECT_EQ(script->calls,
              (std::vector<std::string>{"user_info:expired", "refresh:ignored-refresh",
                                        "authenticate", "user_info:fresh"}));
}

// The 403 is scripted explicitly to show that 401 is not the only status taken as a rejected
// token. Without a refresh token the Refresh step passes on to Authenticate and no "refresh:"
// entry is recorded.
TEST_F(SignInFlow, RejectedTokenWithoutRefreshTokenGoesStraightToSignIn) {
    script->profiles.emplace("expired", std::unexpected(rejected(403)));
    script->authenticate.push_back(AuthTokens{"fresh", "r"});
    script->profiles.emplace("fresh", player("Steve"));
    auto result = run(AccountData{"expired", std::nullopt, player("Steve")});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(script->calls,
              (std::vector<std::string>{"user_info:expired", "authenticate", "user_info:fresh"}));
}

// The account has a refresh token and every case still stops after one call, so neither a renewal
// nor a new sign-in is tried for these errors. Status 399 lies just below the 4xx range and 500
// just above it.
TEST_F(SignInFlow, ProfileFailuresOtherThanARejectedTokenEndTheFlow) {
    using Kind = utils::http::Error::Kind;
    struct Case {
        const char* name;
        AuthProviderError error;
    };
    // A Microsoft error without an HTTP status, to cover a provider error of another type.
    providers::microsoft::MicrosoftAuthError ms_timeout;
    ms_timeout.kind = providers::microsoft::MicrosoftAuthError::Kind::AuthTimeout;
    const Case cases[] = {
        {"status 500", telegram_http(http_error(Kind::Status, 500))},
        {"status 399", telegram_http(http_error(Kind::Status, 399))},
        {"time-out", telegram_http(http_error(Kind::Timeout, std::nullopt))},
        {"connection refused", telegram_http(http_error(Kind::Connect, std::nullopt))},
        {"decode", telegram_http(http_error(Kind::Decode, std::nullopt))},
        {"other kind", AuthProviderError{ms_timeout}},
    };
    for (const auto& c : cases) {
        // A new script for each case, since both `calls` and the profile entries would otherwise
        // carry over.
        script = std::make_shared<ScriptedProvider::Script>();
        script->profiles.emplace("stored", std::unexpected(c.error));
        auto result = run(AccountData{"stored", "refresh", player("Steve")});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, PerformAuthError::Kind::AuthProvider) << c.name;
        // The provider's error must arrive unchanged within the flow's error.
        EXPECT_EQ(std::get<AuthProviderError>(result.error().source), c.error) << c.name;
        EXPECT_EQ(script->calls, std::vector<std::string>{"user_info:stored"}) << c.name;
    }
}

// The first run answers authenticate with 401, the status that would lead to Refresh after a
// profile read, and the flow must still end there.
TEST_F(SignInFlow, AuthenticateAndRefreshErrorsEndTheFlowAtOnce) {
    script->authenticate.push_back(std::unexpected(rejected(401)));
    auto first = run(std::nullopt);
    ASSERT_FALSE(first);
    EXPECT_EQ(script->calls, std::vector<std::string>{"authenticate"});
    // The whole chain of causes, outermost first, each link joined to the next by a colon and a
    // space.
    EXPECT_EQ(first.error().message(),
              "authentication provider failed: telegram authentication flow failed: network "
              "request failed during Telegram auth: HTTP status client error (401 Unauthorized) "
              "for url (http://127.0.0.1:1/)");
    ASSERT_NE(first.error().http_error(), nullptr);
    EXPECT_EQ(first.error().http_error()->status(), 401);

    // No fresh sign-in after a failed refresh.
    script = std::make_shared<ScriptedProvider::Script>();
    script->refresh.push_back(std::unexpected(rejected(400)));
    // "expired" is rejected first, which brings the flow to Refresh; the scripted 400 then ends
    // it.
    auto second = run(AccountData{"expired", "r", player("Steve")});
    ASSERT_FALSE(second);
    EXPECT_EQ(script->calls, (std::vector<std::string>{"user_info:expired", "refresh:r"}));
}

TEST_F(SignInFlow, EveryTokenRejectedEndsAfterTenSteps) {
    struct Case {
        std::optional<AccountData> stored;
        std::size_t sign_ins;
    };
    const Case cases[] = {
        {std::nullopt, 4},                                 // steps 1, 4, 7 and 10
        {AccountData{"stored", "r", player("Steve")}, 3},  // steps 3, 6 and 9
    };
    for (const auto& c : cases) {
        script = std::make_shared<ScriptedProvider::Script>();
        // Ten answers are more than the steps can use, so the step limit ends the flow and not an
        // empty queue. No profiles are scripted, hence every token is rejected.
        for (int i = 0; i < 10; ++i) {
            script->authenticate.push_back(AuthTokens{"t" + std::to_string(i), std::nullopt});
            script->refresh.push_back(std::optional<AuthTokens>{});
        }
        auto result = run(c.stored);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, PerformAuthError::Kind::InfiniteAuthLoop);
        EXPECT_EQ(result.error().message(), "authentication loop exceeded max iterations");
        // Without an account the ten steps are four sign-ins, three profile reads and three
        // Refresh steps that call nothing for want of a refresh token: 7 calls. With one they are
        // four profile reads, one refresh call, three sign-ins and two silent Refresh steps: 8
        // calls.
        EXPECT_EQ(std::count(script->calls.begin(), script->calls.end(), "authenticate"),
                  static_cast<std::ptrdiff_t>(c.sign_ins));
        // Success counts as a step too: the tenth step is never followed by an eleventh.
        EXPECT_EQ(script->calls.size(), c.stored ? 8u : 7u);
    }
}

TEST_F(SignInFlow, AProfileOnTheTenthStepStillHitsTheLimit) {
    // Stored: FetchUserInfo, Refresh, then three rounds of Authenticate,
    // FetchUserInfo, Refresh; the tenth step reads a good profile, but
    // Success would be the eleventh.
    // Only the stored refresh token is ever offered for renewal.
    script->refresh.push_back(std::optional<AuthTokens>{});
    // "a" and "b" get no profile and are rejected; neither has a refresh token, so the single
    // queued refresh answer is enough.
    script->authenticate.push_back(AuthTokens{"a", std::nullopt});
    script->authenticate.push_back(AuthTokens{"b", std::nullopt});
    script->authenticate.push_back(AuthTokens{"c", std::nullopt});
    script->profiles.emplace("c", player("Steve"));
    auto result = run(AccountData{"stored", "r", player("Steve")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PerformAuthError::Kind::InfiniteAuthLoop);
    // Shows that the good profile really was read in step 10 (stored 1, a 4, b 7, c 10) and that
    // the limit alone turned the run into a failure.
    EXPECT_EQ(script->calls.back(), "user_info:c");
}

// Goes through `perform_auth`, so the provider is built from its description as in a real sign-in.
// It is a plain TEST under a suite name of its own, because GoogleTest does not allow TEST and
// TEST_F to share a suite.
TEST(SignInFlowOffline, NicknameBecomesTokenNameAndUuid) {
    struct Case {
        std::string nickname;
        std::string uuid;
    };
    // The UUIDs are name-based (version 3, the digit that opens the third group), so a nickname
    // gives the same one at every sign-in. The empty nickname is accepted as well, and its
    // expected value is computed here.
    const Case cases[] = {
        {"Steve", "e9df5bd1-28bb-31c6-8eb0-4ad41f47d874"},
        {"Player", "39cda99e-2e3e-37ac-a3c8-32171388b3e5"},
        {"", utils::uuid::to_string(utils::uuid::new_v3(utils::uuid::NAMESPACE_DNS, ""))},
    };
    utils::runtime::Runtime runtime{2};
    auto client = utils::http::Client::create().value();
    for (const auto& c : cases) {
        auto prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>(c.nickname);
        auto result = runtime.block_on(perform_auth(auth::providers::offline::OfflineAuthProvider{},
                                                    client, prompt, std::nullopt));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->access_token, c.nickname);
        EXPECT_EQ(result->refresh_token, std::nullopt);
        EXPECT_EQ(result->user_info.username, c.nickname);
        EXPECT_EQ(utils::uuid::to_string(result->user_info.uuid), c.uuid);
        // The offline provider asks for the nickname and shows nothing.
        EXPECT_EQ(
            prompt->call_kinds(),
            std::vector<vantor::test::auth::RecordingMessageProvider::Call::Kind>{
                vantor::test::auth::RecordingMessageProvider::Call::Kind::RequestOfflineNickname});
    }
    // The name is hashed as written, so nicknames that differ only in case belong to different
    // UUIDs.
    auto steve = utils::uuid::new_v3(utils::uuid::NAMESPACE_DNS, "Steve");
    EXPECT_NE(steve, utils::uuid::new_v3(utils::uuid::NAMESPACE_DNS, "steve"));

    // A stored offline account is checked without any prompt or request.
    auto prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>("ignored");
    // The stored UUID is random, yet the result must hold the one derived from "Alex": the profile
    // is worked out again from the access token, not taken from the stored account.
    auto stored = runtime.block_on(
        perform_auth(auth::providers::offline::OfflineAuthProvider{}, client, prompt,
                     AccountData{"Alex", std::nullopt, UserInfo{utils::uuid::new_v4(), "Alex"}}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->user_info.username, "Alex");
    EXPECT_EQ(stored->user_info.uuid, utils::uuid::new_v3(utils::uuid::NAMESPACE_DNS, "Alex"));
    // No recorded call means the nickname "ignored" was never asked for.
    EXPECT_TRUE(prompt->calls().empty());
}

}  // namespace
}  // namespace auth::flow
