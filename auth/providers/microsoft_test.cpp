/*
 * Drives the Microsoft account provider end to end against a scripted server and checks what it
 * returns, sends, shows and opens. The fixture's routes describe a sign-in that succeeds: device
 * code, token poll, two Xbox steps, then the game login. A test replaces the one answer it cares
 * about, runs authenticate, refresh, get_user_info or the whole flow, and then reads the recorded
 * requests, prompt calls and opened links. Those records pile up over a test, so loops read the
 * newest entry or swap in a new prompt, and counts are totals since the start of the test.
 */
#include "auth/providers/microsoft.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "auth/flow.hpp"
#include "auth/test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace auth::providers::microsoft {
namespace {

using vantor::test::RecordedRequest;
using vantor::test::ScriptedResponse;
using Kind = MicrosoftAuthError::Kind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using CallKind = vantor::test::auth::RecordingMessageProvider::Call::Kind;

// The first path segment tells apart the services that the one test server plays: /ms, /xbl, /xsts
// and /mc.
constexpr std::string_view DEVICE_PATH = "/ms/oauth20_connect.srf";
constexpr std::string_view TOKEN_PATH = "/ms/oauth20_token.srf";
constexpr std::string_view PROFILE_PATH = "/mc/minecraft/profile";

// Builds the JSON by joining text, so `interval` is a raw JSON value: "2" becomes a number and
// "null" a JSON null, while an empty string leaves the key out. The address is not escaped and
// must hold no quotes or backslashes.
std::string device_answer(std::string verification_uri, std::string interval = "1") {
    return R"({"device_code":"dev-code-1","user_code":"ABCD-1234","verification_uri":")" +
           verification_uri + R"(","expires_in":900)" +
           (interval.empty() ? "" : R"(,"interval":)" + interval) + "}";
}

// The default status is 400 because OAuth reports "authorization_pending" and "slow_down" as error
// answers too, so a poll that should go on looks like a failed request.
ScriptedResponse oauth_error(std::string code, unsigned status = 400) {
    return ScriptedResponse::json(status, R"({"error":")" + code + R"("})");
}

// The access and refresh tokens have different values so that a test can tell where each one ends
// up: the first feeds the Xbox exchange, the second comes back in the result.
const std::string MS_TOKENS =
    R"({"token_type":"bearer","expires_in":3600,"scope":"service::user.auth.xboxlive.com::MBI_SSL","access_token":"ms-access","refresh_token":"ms-refresh","user_id":"x"})";

// Polls answered in turn (the last repeats), with their arrival times.
struct PollScript {
    // Held by the route handler while it records a poll and picks the answer. The tests read the
    // vectors without it, which works because they do so after the sign-in has returned.
    std::mutex mutex;
    std::vector<ScriptedResponse> answers;
    std::vector<Clock::time_point> arrivals;
    // One entry for each poll, in step with `arrivals`: what the prompt was showing when that poll
    // came in.
    std::vector<std::optional<flow::AuthMessage>> prompt_at_poll;
};

// Fixture for the tests below. The overloads without arguments use the default options, while
// tests that change a setting pass their own copy.
class Microsoft : public vantor::test::auth::Services {
  protected:
    // Every route needed for a successful sign-in is set here, and a test overrides one by routing
    // the same method and path again. The profile route is left out, so tests that read a profile
    // must add it.
    void SetUp() override {
        server.route("POST", std::string(DEVICE_PATH),
                     ScriptedResponse::json(200, device_answer("https://www.microsoft.com/link")));
        poll_answers({ScriptedResponse::json(200, MS_TOKENS)});
        server.route("POST", "/xbl/user/authenticate",
                     ScriptedResponse::json(
                         200, R"({"Token":"xbl","DisplayClaims":{"xui":[{"uhs":"uhs-1"}]}})"));
        server.route("POST", "/xsts/xsts/authorize",
                     ScriptedResponse::json(200, R"({"Token":"xsts-secret","DisplayClaims":{}})"));
        server.route(
            "POST", "/mc/authentication/login_with_xbox",
            ScriptedResponse::json(
                200,
                R"({"username":"x","access_token":"game-access","token_type":"Bearer","expires_in":86400})"));
    }

    // Starts a new script, so arrivals count from zero again. The list needs at least one answer,
    // since the index below is the smaller of two sizes minus one.
    void poll_answers(std::vector<ScriptedResponse> answers) {
        polls = std::make_shared<PollScript>();
        polls->answers = std::move(answers);
        // The handler captures copies of both pointers instead of `this`. It therefore keeps its
        // own script alive, and it goes on watching the prompt that was current at this call even
        // if the test replaces `prompt` later.
        auto script = polls;
        auto shown = prompt;
        server.route("POST", std::string(TOKEN_PATH), [script, shown](const RecordedRequest&) {
            std::lock_guard lock(script->mutex);
            script->arrivals.push_back(Clock::now());
            script->prompt_at_poll.push_back(shown->shown());
            // The arrival is already counted, so the first poll gives index 0. With three answers,
            // the fifth poll gives min(5, 3) - 1 = 2, the last answer again.
            auto index = std::min(script->arrivals.size(), script->answers.size()) - 1;
            return script->answers[index];
        });
    }

    std::unique_ptr<AuthProvider> provider(ProviderOptions o) {
        return get_provider(MicrosoftAuthProvider{}, o);
    }
    std::unique_ptr<AuthProvider> provider() { return provider(options()); }

    // Uses whatever `prompt` holds now, so a test may replace it between runs. The provider stays
    // in a local because its coroutine works on the object until `run` returns.
    std::expected<AuthTokens, AuthProviderError> authenticate(ProviderOptions o) {
        auto p = provider(std::move(o));
        return run(p->authenticate(client, prompt));
    }
    std::expected<AuthTokens, AuthProviderError> authenticate() { return authenticate(options()); }

    // std::get throws if the error came from another provider, so a wrong error type fails the
    // test here instead of being misread.
    static const MicrosoftAuthError& ms(const AuthProviderError& e) {
        return std::get<MicrosoftAuthError>(e.source);
    }

    // The script of the latest poll_answers call; records of earlier scripts are no longer
    // reachable through it.
    std::shared_ptr<PollScript> polls;
};

// Two pending answers and then the tokens make three polls, which shows that pending keeps the
// loop going and that each poll repeats the same body.
TEST_F(Microsoft, DeviceCodeSignInEndsWithTheGameTokenAndTheMicrosoftRefreshToken) {
    poll_answers({oauth_error("authorization_pending"), oauth_error("authorization_pending"),
                  ScriptedResponse::json(200, MS_TOKENS)});
    auto tokens = authenticate();
    ASSERT_TRUE(tokens) << tokens.error().message();
    // The result mixes two sources: the access token comes from the game login, the refresh token
    // from the Microsoft token answer.
    EXPECT_EQ(*tokens, (AuthTokens{"game-access", "ms-refresh"}));

    const std::string link = "https://www.microsoft.com/link?otc=ABCD-1234";
    // The opened link already carries the user code as `otc`, and the prompt must show that same
    // link with the code beside it.
    EXPECT_EQ(opener->opened(), std::vector<std::string>{link});
    auto calls = prompt->calls();
    // Stops the test before calls[0] and calls[1] are read if the prompt was not set once and
    // cleared once.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, CallKind::SetMessage);
    EXPECT_EQ(calls[0].message,
              (flow::AuthMessage{flow::AuthMessage::LinkCode{link, "ABCD-1234"}}));
    EXPECT_EQ(calls[1].kind, CallKind::Clear);
    // The prompt stood before the first poll was sent.
    ASSERT_EQ(polls->prompt_at_poll.size(), 3u);
    EXPECT_EQ(polls->prompt_at_poll[0], calls[0].message);

    auto device = requests_to(DEVICE_PATH);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0].body,
              "scope=service%3A%3A127.0.0.1%3A%3AMBI_SSL&client_id=00000000402b5328&response_type="
              "device_code");
    auto token_polls = requests_to(TOKEN_PATH);
    ASSERT_EQ(token_polls.size(), 3u);
    for (const auto& poll : token_polls) {
        // No scope in the polls.
        EXPECT_EQ(poll.body,
                  "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code="
                  "dev-code-1&client_id=00000000402b5328");
    }
    // Covers the device request and the polls alike: form body in, JSON out, and no Authorization
    // header, as the client names itself by client_id in the body.
    for (const auto& r : server.requests()) {
        if (r.path.starts_with("/ms/")) {
            EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
            EXPECT_EQ(r.header("Accept"), "application/json");
            EXPECT_EQ(r.header("Authorization"), std::nullopt);
        }
    }
    // The Microsoft access token went into the exchange, not into the result.
    auto user = requests_to("/xbl/user/authenticate");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_NE(user[0].body.find(R"("RpsTicket":"ms-access")"), std::string::npos);
}

// The code must join an existing query with "&" and stand before a fragment; placed after "#top"
// it would not be sent to the server at all.
TEST_F(Microsoft, SignInLinkKeepsTheVerificationQueryAndFragment) {
    struct Case {
        std::string uri;
        std::string link;
    };
    const Case cases[] = {
        {"https://login.example/device", "https://login.example/device?otc=ABCD-1234"},
        {"https://login.example/device?lc=1033",
         "https://login.example/device?lc=1033&otc=ABCD-1234"},
        {"https://login.example/d#top", "https://login.example/d?otc=ABCD-1234#top"},
    };
    // The token script from SetUp holds a single answer that repeats, so each round is finished by
    // its first poll.
    for (const auto& c : cases) {
        server.route("POST", std::string(DEVICE_PATH),
                     ScriptedResponse::json(200, device_answer(c.uri)));
        // A new prompt makes calls().at(0) belong to this round. The opener is shared by all
        // rounds, so its length beforehand gives the index of this round's link.
        prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
        auto before = opener->opened().size();
        ASSERT_TRUE(authenticate()) << c.uri;
        EXPECT_EQ(opener->opened().at(before), c.link);
        EXPECT_EQ(prompt->calls().at(0).message,
                  (flow::AuthMessage{flow::AuthMessage::LinkCode{c.link, "ABCD-1234"}}));
    }
    // The older key name is accepted too; the user code is form-encoded into the link.
    server.route(
        "POST", std::string(DEVICE_PATH),
        ScriptedResponse::json(
            200,
            R"({"device_code":"d","user_code":"A B&C","verification_url":"https://l.example/x","expires_in":5})"));
    prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
    ASSERT_TRUE(authenticate());
    // In the link the space becomes "+" and "&" becomes "%26", so the code stays one parameter.
    // The prompt's separate code field keeps the raw text the player has to type.
    EXPECT_EQ(opener->opened().back(), "https://l.example/x?otc=A+B%26C");
    EXPECT_EQ(prompt->calls().at(0).message, (flow::AuthMessage{flow::AuthMessage::LinkCode{
                                                 "https://l.example/x?otc=A+B%26C", "A B&C"}}));
}

// Each slow_down adds five units of 10 ms to the wait: 2 + 5 = 7 units, then 7 + 5 = 12.
TEST_F(Microsoft, SlowDownLengthensEveryLaterWait) {
    // Interval 2 units (20 ms): waits of 20, then 70 and 120 after two slow_downs, kept after.
    server.route("POST", std::string(DEVICE_PATH),
                 ScriptedResponse::json(200, device_answer("https://l.example/", "2")));
    poll_answers({oauth_error("authorization_pending"), oauth_error("slow_down"),
                  oauth_error("slow_down"), oauth_error("authorization_pending"),
                  ScriptedResponse::json(200, MS_TOKENS)});
    ASSERT_TRUE(authenticate());
    ASSERT_EQ(polls->arrivals.size(), 5u);
    // Entry i is the wait after answer i. The last one follows a plain pending answer and is still
    // 120 ms, which shows that pending does not reset the longer interval.
    const std::chrono::milliseconds at_least[] = {20ms, 70ms, 120ms, 120ms};
    for (std::size_t i = 0; i < 4; ++i) {
        // Only lower bounds are checked, because a busy machine can stretch a wait by any amount.
        EXPECT_GE(polls->arrivals[i + 1] - polls->arrivals[i], at_least[i]) << "wait " << i;
    }
}

// Five units of 10 ms are 50 ms, so the second poll may not arrive sooner than that after the
// first.
TEST_F(Microsoft, MissingOrNullIntervalMeansFiveUnits) {
    for (std::string interval : {"", "null"}) {
        server.route("POST", std::string(DEVICE_PATH),
                     ScriptedResponse::json(200, device_answer("https://l.example/", interval)));
        poll_answers(
            {oauth_error("authorization_pending"), ScriptedResponse::json(200, MS_TOKENS)});
        ASSERT_TRUE(authenticate()) << interval;
        ASSERT_EQ(polls->arrivals.size(), 2u);
        EXPECT_GE(polls->arrivals[1] - polls->arrivals[0], 50ms) << interval;
    }
}

// Goes through the answers that stop polling. Only expired_token counts as a time-out; a refusal,
// an unknown code or an answer that cannot be parsed is a token exchange error.
TEST_F(Microsoft, PollingEnds) {
    struct Case {
        const char* name;
        std::vector<ScriptedResponse> polls;
        Kind kind;
        // Compared only for TokenExchange cases, so the time-out case does not use it.
        std::string text;
    };
    // The expected texts show how an OAuth error is put together: the code, then ": " and the
    // description if there is one, or " (see ...)" around the error address.
    const Case cases[] = {
        {"server says expired",
         {oauth_error("authorization_pending"), oauth_error("expired_token")},
         Kind::AuthTimeout,
         ""},
        {"player declines",
         {ScriptedResponse::json(
             400, R"({"error":"access_denied","error_description":"The user has declined."})")},
         Kind::TokenExchange,
         "Server returned error response: access_denied: The user has declined."},
        {"unknown code",
         {ScriptedResponse::json(
             400, R"({"error":"invalid_grant","error_uri":"https://help.example/e"})")},
         Kind::TokenExchange,
         "Server returned error response: invalid_grant (see https://help.example/e)"},
        {"not an error answer",
         {ScriptedResponse::text(500, "<html>oops</html>")},
         Kind::TokenExchange,
         "Failed to parse server response"},
        {"bad token answer",
         {ScriptedResponse::json(200, R"({"token_type":"bearer"})")},
         Kind::TokenExchange,
         "Failed to parse server response"},
    };
    for (const auto& c : cases) {
        // A new script for each case, so that the answers start from the first one again.
        poll_answers(c.polls);
        prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
        auto result = authenticate();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(ms(result.error()).kind, c.kind) << c.name;
        if (c.kind == Kind::TokenExchange) {
            EXPECT_EQ(std::get<std::string>(ms(result.error()).source), c.text) << c.name;
        }
        // The prompt stays for the caller to clear; no exchange was made.
        EXPECT_EQ(prompt->call_kinds(), std::vector<CallKind>{CallKind::SetMessage}) << c.name;
    }
    // Requests are kept across the loop, so this one check covers all the cases above.
    EXPECT_TRUE(requests_to("/xbl/user/authenticate").empty());
    poll_answers({oauth_error("expired_token")});
    auto timeout = authenticate();
    ASSERT_FALSE(timeout);
    EXPECT_EQ(timeout.error().message(),
              "microsoft authentication flow failed: authentication timed out");
}

TEST_F(Microsoft, PollingLimitEndsAsATimeOutWithoutAnotherPoll) {
    // Interval 1 unit (10 ms) against a limit of 150 ms; the server would poll forever.
    poll_answers({oauth_error("authorization_pending")});
    auto o = options();
    // At one poll every 10 ms this leaves room for several polls, yet keeps the test short.
    o.microsoft.polling_limit = 150ms;
    // A device answer whose own expiry is shorter does not shorten the limit.
    server.route(
        "POST", std::string(DEVICE_PATH),
        ScriptedResponse::json(
            200,
            R"({"device_code":"d","user_code":"c","verification_uri":"https://l.example/","expires_in":0,"interval":1})"));
    // Taken before the device request, so the measured time includes it and cannot come out
    // shorter than the polling itself.
    auto started = Clock::now();
    auto result = authenticate(o);
    ASSERT_FALSE(result);
    EXPECT_EQ(ms(result.error()).kind, Kind::AuthTimeout);
    EXPECT_EQ(ms(result.error()).message(), "authentication timed out");
    // The provider must not give up early, even though the device answer claims to expire after 0
    // seconds.
    EXPECT_GE(Clock::now() - started, 150ms);
    // Every poll was sent before the deadline.
    for (auto arrival : polls->arrivals) {
        // The extra 100 ms allows for the device request before polling starts and for a poll's
        // way to the server.
        EXPECT_LE(arrival - started, 150ms + 100ms);
    }
    // Shows that the limit ended a running series of polls, not a sign-in that had polled just
    // once.
    EXPECT_GE(polls->arrivals.size(), 2u);
}

// Whatever goes wrong with the device request is reported as DeviceCodeRequest; only the text
// tells the cases apart.
TEST_F(Microsoft, DeviceAuthorizationFailures) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        std::string text;
    };
    // An empty body is worded by status: 200 gives "empty response body", while 500 and the 302
    // redirect give "empty error response". The text/html case has a valid JSON body, so it is the
    // content type alone that gets it refused.
    const Case cases[] = {
        {"error answer", oauth_error("invalid_client"),
         "Server returned error response: invalid_client"},
        {"empty success", ScriptedResponse::text(200, "", "application/json"),
         "Other error: server returned empty response body"},
        {"empty error", ScriptedResponse::text(500, "", "application/json"),
         "Other error: server returned empty error response"},
        {"wrong type",
         ScriptedResponse::text(200, device_answer("https://l.example/"), "text/html"),
         "Other error: unexpected response Content-Type: \"text/html\", should be "
         "`application/json`"},
        {"not JSON", ScriptedResponse::json(200, "{"), "Failed to parse server response"},
        {"missing user code",
         ScriptedResponse::json(
             200, R"({"device_code":"d","verification_uri":"https://l/","expires_in":1})"),
         "Failed to parse server response"},
        // Redirects are not followed: the redirect is the answer.
        {"redirect", ScriptedResponse::redirect(302, "https://elsewhere.example/"),
         "Other error: server returned empty error response"},
    };
    for (const auto& c : cases) {
        server.route("POST", std::string(DEVICE_PATH), c.answer);
        auto result = authenticate();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(ms(result.error()).kind, Kind::DeviceCodeRequest) << c.name;
        EXPECT_EQ(std::get<std::string>(ms(result.error()).source), c.text) << c.name;
        EXPECT_EQ(ms(result.error()).message(), "OAuth device code request failed: " + c.text);
    }
    // Without a usable device answer there is no code to poll with or to show, so neither the
    // token route nor the prompt may be touched in any case above.
    EXPECT_TRUE(requests_to(TOKEN_PATH).empty());
    EXPECT_TRUE(prompt->calls().empty());
    // Upper-case JSON content types with parameters are fine.
    auto upper = ScriptedResponse::text(200, device_answer("https://l.example/"),
                                        "Application/JSON; charset=utf-8");
    // Media types are compared without regard to case, and the charset parameter is ignored.
    server.route("POST", std::string(DEVICE_PATH), upper);
    EXPECT_TRUE(authenticate());
}

// Three failures around addresses, each with its own kind: a server that refuses the connection, a
// configured URL that does not parse, and a verification address that is not absolute.
TEST_F(Microsoft, UnreachableServiceAndBadVerificationAddress) {
    auto o = options();
    // The test expects nothing to listen on port 1, so the connection is refused and there is no
    // HTTP answer at all.
    o.microsoft.oauth_url = "http://127.0.0.1:1";
    auto refused = authenticate(o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(ms(refused.error()).kind, Kind::DeviceCodeRequest);
    EXPECT_EQ(std::get<std::string>(ms(refused.error()).source), "Request failed");

    o.microsoft.oauth_url = "not a url";
    auto setup = authenticate(o);
    ASSERT_FALSE(setup);
    EXPECT_EQ(ms(setup.error()).kind, Kind::OAuthUrlParse);
    // Only the prefix is fixed, which leaves the URL parser's own wording free.
    EXPECT_TRUE(ms(setup.error()).message().starts_with("OAuth setup failed: "));

    server.route("POST", std::string(DEVICE_PATH),
                 ScriptedResponse::json(200, device_answer("relative/path")));
    // Calls the overload with default options, not `o`, so this request reaches the scripted
    // server again and gets the relative address.
    auto link = authenticate();
    ASSERT_FALSE(link);
    EXPECT_EQ(ms(link.error()).kind, Kind::VerificationUrl);
    EXPECT_EQ(ms(link.error()).message(),
              "failed to build verification URL: relative URL without a base");
}

// The browser is only a convenience. The prompt is still set with the link, so the player can open
// it by hand.
TEST_F(Microsoft, OpenerFailureDoesNotStopTheSignIn) {
    opener->fail_with_spawn_error(true);
    auto tokens = authenticate();
    ASSERT_TRUE(tokens) << tokens.error().message();
    EXPECT_EQ(prompt->calls().at(0).kind, CallKind::SetMessage);
}

// The missing refresh token is reported only after the exchange: the prompt has been cleared and
// the game login was called once, yet the caller gets an error and no tokens.
TEST_F(Microsoft, SignInWithoutRefreshTokenStillExchangesThenFails) {
    poll_answers(
        {ScriptedResponse::json(200, R"({"token_type":"bearer","access_token":"ms-access"})")});
    auto result = authenticate();
    ASSERT_FALSE(result);
    EXPECT_EQ(ms(result.error()).kind, Kind::MissingRefreshToken);
    EXPECT_EQ(result.error().message(),
              "microsoft authentication flow failed: microsoft token "
              "response did not include refresh token");
    EXPECT_EQ(prompt->call_kinds(), (std::vector<CallKind>{CallKind::SetMessage, CallKind::Clear}));
    EXPECT_EQ(requests_to("/mc/authentication/login_with_xbox").size(), 1u);
}

// The token poll succeeds here and the XSTS step refuses, so the error must name the exchange and
// not the Microsoft sign-in.
TEST_F(Microsoft, ExchangeFailureIsMinecraftAuth) {
    server.route("POST", "/xsts/xsts/authorize",
                 ScriptedResponse::json(
                     401, R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":""})"));
    auto result = authenticate();
    ASSERT_FALSE(result);
    EXPECT_EQ(ms(result.error()).kind, Kind::MinecraftAuth);
    EXPECT_EQ(result.error().message(),
              "microsoft authentication flow failed: minecraft token "
              "exchange failed: Account does not have xbox");
    // The debug text nests provider, kind and cause, and shows that the XErr value was recognised
    // as NoXbox instead of being passed on as a bare 401.
    EXPECT_EQ(result.error().debug(), "Microsoft(MinecraftAuth(NoXbox))");
}

TEST_F(Microsoft, RefreshRenewsTheTokensAndRunsTheExchange) {
    struct Case {
        std::string answer;
        // What the result should hold: the new refresh token if the answer has one, otherwise
        // nothing, even though the old one was passed in.
        std::optional<std::string> refresh_token;
    };
    const Case cases[] = {
        {MS_TOKENS, "ms-refresh"},
        // The refresh token that was used is not carried over.
        {R"({"token_type":"bearer","access_token":"ms-access-2"})", std::nullopt},
    };
    for (const auto& c : cases) {
        poll_answers({ScriptedResponse::json(200, c.answer)});
        auto p = provider();
        auto tokens = run(p->refresh(client, "old refresh/token"));
        ASSERT_TRUE(tokens) << tokens.error().message();
        // There are two layers: the outer one says that the refresh did not fail, the inner one
        // that there are new tokens. An empty inner value is how a provider without refresh
        // answers.
        ASSERT_TRUE(tokens->has_value());
        EXPECT_EQ(**tokens, (AuthTokens{"game-access", c.refresh_token}));
        // Unlike a device poll, a refresh sends the scope. The old token is form-encoded, with the
        // space as "+" and "/" as "%2F".
        EXPECT_EQ(requests_to(TOKEN_PATH).back().body,
                  "grant_type=refresh_token&refresh_token=old+refresh%2Ftoken&scope=service%3A%3A"
                  "127.0.0.1%3A%3AMBI_SSL&client_id=00000000402b5328");
    }
    // A refresh must run without the player: no prompt and no new device code.
    EXPECT_TRUE(prompt->calls().empty());
    EXPECT_TRUE(requests_to(DEVICE_PATH).empty());

    poll_answers({oauth_error("invalid_grant")});
    auto p = provider();
    // A refused refresh token is an error of kind TokenExchange, not an empty success, so the
    // caller can tell it from "nothing to refresh".
    auto refused = run(p->refresh(client, "stale"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(ms(refused.error()).kind, Kind::TokenExchange);
    EXPECT_EQ(std::get<std::string>(ms(refused.error()).source),
              "Server returned error response: invalid_grant");
}

TEST_F(Microsoft, ProfileAnswers) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        std::optional<std::string> uuid;  // none: fails
        // The HTTP status the error should carry. It stays empty when the answer was a 200 whose
        // body could not be used.
        std::optional<std::uint16_t> status = std::nullopt;
    };
    const std::string uuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
    // Four spellings of one UUID must come out in the same lower-case, hyphenated form. Unknown
    // keys such as "skins" and the order of keys make no difference, but both "id" and "name" are
    // required.
    const Case cases[] = {
        {"bare digits",
         ScriptedResponse::json(
             200,
             R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Notch","skins":[{"id":"x"}]})"),
         uuid},
        {"hyphenated",
         ScriptedResponse::json(200,
                                R"({"id":"069A79F4-44E9-4726-A5BE-FCA90E38AAF5","name":"Notch"})"),
         uuid},
        {"braced",
         ScriptedResponse::json(
             200, R"({"name":"Notch","id":"{069a79f4-44e9-4726-a5be-fca90e38aaf5}"})"),
         uuid},
        {"urn",
         ScriptedResponse::json(
             200, R"({"id":"urn:uuid:069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch"})"),
         uuid},
        {"not a uuid", ScriptedResponse::json(200, R"({"id":"Notch","name":"Notch"})"),
         std::nullopt},
        {"no name", ScriptedResponse::json(200, R"({"id":"069a79f444e94726a5befca90e38aaf5"})"),
         std::nullopt},
        {"array", ScriptedResponse::json(200, R"([1])"), std::nullopt},
        {"401", ScriptedResponse::json(401, "{}"), std::nullopt, 401},
        {"403", ScriptedResponse::json(403, "{}"), std::nullopt, 403},
        {"503", ScriptedResponse::text(503, "down"), std::nullopt, 503},
    };
    for (const auto& c : cases) {
        server.route("GET", std::string(PROFILE_PATH), c.answer);
        auto p = provider();
        auto info = run(p->get_user_info(client, "game-access"));
        EXPECT_EQ(requests_to(PROFILE_PATH).back().header("Authorization"), "Bearer game-access");
        if (c.uuid) {
            ASSERT_TRUE(info) << c.name << ": " << info.error().message();
            EXPECT_EQ(utils::uuid::to_string(info->uuid), *c.uuid) << c.name;
            EXPECT_EQ(info->username, "Notch");
            // The checks below are for failures only.
            continue;
        }
        ASSERT_FALSE(info) << c.name;
        EXPECT_EQ(ms(info.error()).kind, Kind::Http) << c.name;
        ASSERT_NE(info.error().http_error(), nullptr);
        EXPECT_EQ(info.error().http_error()->status(), c.status) << c.name;
        // Only a refusal says something about the token: 401 and 403 give true. A 503 gives false,
        // and so does a missing status, because an unreadable body is no verdict on the token.
        EXPECT_EQ(info.error().is_rejected_token(), c.status && *c.status < 500) << c.name;
        EXPECT_TRUE(ms(info.error())
                        .message()
                        .starts_with("network request failed while fetching Minecraft profile: "));
    }
    EXPECT_EQ(provider()->get_injector_url(), std::nullopt);
}

// The game services' answer for an account that does not own the game.
constexpr std::string_view NO_PROFILE_ANSWER =
    R"({"path":"/minecraft/profile","errorType":"NOT_FOUND","error":"NOT_FOUND",)"
    R"("errorMessage":"The server has not found anything matching the request URI"})";

// An account without a game profile has a valid token, so neither a refresh nor a new sign-in
// could help, and the flow has to stop after a single profile read.
TEST_F(Microsoft, AccountWithoutTheGameEndsTheSignInAtOnce) {
    server.route("GET", std::string(PROFILE_PATH),
                 ScriptedResponse::json(404, std::string(NO_PROFILE_ANSWER)));
    const std::string message =
        "authentication provider failed: microsoft authentication flow failed: This Microsoft "
        "account has no Minecraft: Java Edition profile";

    // A new sign-in: one device code, one exchange, one profile read.
    auto added =
        run(flow::perform_auth(MicrosoftAuthProvider{}, client, prompt, std::nullopt, options()));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), message);
    EXPECT_EQ(added.error().debug(), "AuthProvider(Microsoft(NoGameProfile))");
    ASSERT_TRUE(added.error().provider_error());
    // Reporting this 404 as a rejected token would wrongly put the blame on the credentials.
    EXPECT_FALSE(added.error().provider_error()->is_rejected_token());
    for (auto path : {DEVICE_PATH, TOKEN_PATH, PROFILE_PATH}) {
        EXPECT_EQ(requests_to(path).size(), 1u) << path;
    }
    EXPECT_EQ(requests_to("/mc/authentication/login_with_xbox").size(), 1u);

    // A stored account: its profile is read once, with no refresh and no new sign-in.
    auto stored =
        run(flow::perform_auth(MicrosoftAuthProvider{}, client, prompt,
                               user_info::AccountData{"game-access", "ms-refresh", {}}, options()));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), message);
    // Totals for both runs: the stored account adds one profile read, while the token and device
    // counts stay at the one request of the first sign-in.
    EXPECT_EQ(requests_to(PROFILE_PATH).size(), 2u);
    EXPECT_EQ(requests_to(TOKEN_PATH).size(), 1u);
    EXPECT_EQ(requests_to(DEVICE_PATH).size(), 1u);
}

TEST_F(Microsoft, SignedInRefreshedAndCheckedThroughTheFlowWithoutLoggingATokenOrCode) {
    // Created before the first sign-in, so the capture spans everything the test does.
    vantor::test::LogCapture logs;
    server.route(
        "GET", std::string(PROFILE_PATH),
        ScriptedResponse::json(200, R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Notch"})"));
    auto added =
        run(flow::perform_auth(MicrosoftAuthProvider{}, client, prompt, std::nullopt, options()));
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_EQ(added->access_token, "game-access");
    EXPECT_EQ(added->refresh_token, "ms-refresh");
    EXPECT_EQ(added->user_info.username, "Notch");

    // The stored token has expired: the flow refreshes it.
    std::atomic<int> profile_calls = 0;
    // The handler refers to a local counter, so it must not be called after the test body ends.
    server.route("GET", std::string(PROFILE_PATH), [&](const RecordedRequest& r) {
        ++profile_calls;
        if (r.header("Authorization") == "Bearer stale-game-access") {
            return ScriptedResponse::json(401, "{}");
        }
        return ScriptedResponse::json(
            200, R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Notch"})");
    });
    // Only the access token is made stale; the refresh token from the sign-in stays and is what
    // the flow renews with.
    auto stored = *added;
    stored.access_token = "stale-game-access";
    auto refreshed =
        run(flow::perform_auth(MicrosoftAuthProvider{}, client, prompt, stored, options()));
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    EXPECT_EQ(refreshed->access_token, "game-access");
    // One read with the stale token, answered 401, and one with the renewed token.
    EXPECT_EQ(profile_calls.load(), 2);
    // Still the request of the first sign-in: the refresh was enough and the player was not asked
    // again.
    EXPECT_EQ(requests_to(DEVICE_PATH).size(), 1u);

    for (const char* secret :
         {"game-access", "ms-access", "ms-refresh", "dev-code-1", "xsts-secret"}) {
        // The search is for substrings, so "game-access" also catches "stale-game-access".
        EXPECT_FALSE(logs.contains(secret)) << secret;
    }
}

}  // namespace
}  // namespace auth::providers::microsoft
