/*
 * Runs the Telegram sign-in against a scripted HTTP server and checks both the result and the
 * requests that led to it. The fixture registers good answers for the service's four endpoints; a
 * test then routes one of them anew to change a single step, so `route_service` has to come before
 * the override. A sign-in asks for the bot name, starts a login, shows the link and polls, and the
 * assertions read the server's request list, the recording prompt and the opener. The request list
 * grows through a whole test, so repeated sign-ins are compared by count.
 */
#include "auth/providers/telegram.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/flow.hpp"
#include "auth/test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace auth::providers::telegram {
namespace {

using vantor::test::ScriptedResponse;
using namespace std::chrono_literals;

constexpr std::string_view PROFILE =
    R"({"uuid":"069a79f444e94726a5befca90e38aaf5","username":"Notch","extra":true})";

// Adds the service's endpoints and shortcuts for starting a sign-in to the shared fixture, from
// which the server, client, prompt, opener and runtime come.
class Telegram : public vantor::test::auth::Services {
  protected:
    // The service under "/tg"; `slash` adds the trailing "/" to the base.
    void route_service(std::string prefix = "/tg") {
        server.route("GET", prefix + "/info",
                     ScriptedResponse::json(200, R"({"bot_username":"vantor_bot"})"));
        server.route(
            "POST", prefix + "/login/start",
            ScriptedResponse::json(200, R"({"code":"c0de-1","intermediate_token":"it-1"})"));
        // The extra "name" member is there on purpose: the reader has to skip members it does not
        // know, as it does with "extra" in PROFILE.
        server.route(
            "POST", prefix + "/login/poll",
            ScriptedResponse::json(200, R"({"user":{"access_token":"tg-access","name":"x"}})"));
        server.route("GET", prefix + "/login/profile",
                     ScriptedResponse::json(200, std::string(PROFILE)));
    }

    // Goes through `get_provider` rather than building the Telegram provider directly, so the
    // choice of provider by its description is exercised too.
    std::unique_ptr<AuthProvider> provider(std::string base_url) {
        return get_provider(TGAuthProvider{std::move(base_url)}, options());
    }

    // `p` stays a local until `run` returns, which keeps the provider alive for the whole
    // coroutine.
    std::expected<AuthTokens, AuthProviderError> authenticate(utils::http::Client with) {
        auto p = provider(base("/tg"));
        return run(p->authenticate(with, prompt));
    }
    std::expected<AuthTokens, AuthProviderError> authenticate() { return authenticate(client); }

    // Throws std::bad_variant_access when the error came from another source, which fails the test
    // instead of reading the wrong error.
    static const utils::http::Error& http(const AuthProviderError& e) {
        return std::get<TelegramAuthError>(e.source).http;
    }
};

TEST_F(Telegram, BotSignInSendsThePlayerToTheBotAndPollsForTheToken) {
    route_service();
    auto tokens = authenticate();
    ASSERT_TRUE(tokens) << tokens.error().message();
    EXPECT_EQ(*tokens, (AuthTokens{"tg-access", std::nullopt}));

    // The bot name becomes the path and the login code the `start` parameter: "vantor_bot" and
    // "c0de-1" give "/vantor_bot?start=c0de-1". The intermediate token is not part of the link; it
    // goes only into the poll body.
    const std::string link = "https://t.example/vantor_bot?start=c0de-1";
    EXPECT_EQ(opener->opened(), std::vector<std::string>{link});
    EXPECT_EQ(prompt->calls().size(), 1u);
    EXPECT_EQ(prompt->shown(), (flow::AuthMessage{flow::AuthMessage::Link{link}}));

    auto requests = server.requests();
    // ASSERT, not EXPECT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /tg/info");
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /tg/login/start");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[2].method + " " + requests[2].path, "POST /tg/login/poll");
    EXPECT_EQ(requests[2].body, R"({"intermediate_token":"it-1"})");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
}

TEST_F(Telegram, BaseUrlIsJoinedAsItIs) {
    // A trailing slash on the base gives paths with two slashes.
    route_service("/tg/");
    // The provider appends "/info" to a base already ending in "/", giving "/tg//info".
    // Registering the routes under "/tg/" yields the same doubled slash, so a provider that
    // normalised the base would miss them.
    auto p = provider(base("/tg/"));
    ASSERT_TRUE(run(p->authenticate(client, prompt)));
    ASSERT_TRUE(run(p->get_user_info(client, "tg-access")));
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) {
        paths.push_back(r.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/tg//info", "/tg//login/start", "/tg//login/poll",
                                               "/tg//login/profile"}));
    EXPECT_EQ(p->get_injector_url(), base("/tg/"));
    EXPECT_EQ(provider(base("/tg"))->get_injector_url(), base("/tg"));
}

TEST_F(Telegram, ServiceTextsArePercentEncodedIntoTheDeepLink) {
    route_service();
    // Characters with a meaning in a URL: unescaped, the "/" would add path segments, "?" would
    // begin the query early, "&" would begin a second parameter and "#" would cut the code off as
    // a fragment. The dots need no escape, so "/../" turns into "%2F..%2F" and stays inside one
    // segment.
    server.route("GET", "/tg/info",
                 ScriptedResponse::json(200, R"({"bot_username":"a b/../c?x"})"));
    server.route("POST", "/tg/login/start",
                 ScriptedResponse::json(200, R"({"code":"1&2#3","intermediate_token":"it"})"));
    ASSERT_TRUE(authenticate());
    const std::string link = "https://t.example/a%20b%2F..%2Fc%3Fx?start=1%262%233";
    EXPECT_EQ(opener->opened(), std::vector<std::string>{link});
    EXPECT_EQ(prompt->shown(), (flow::AuthMessage{flow::AuthMessage::Link{link}}));
}

TEST_F(Telegram, BotNameAndLoginStartAreDecodedWhateverTheirStatus) {
    route_service();
    // A 404 with a readable body still signs in, since these two steps look at the body and not at
    // the status. Polls and the profile differ: there an error status is the result.
    server.route("GET", "/tg/info",
                 ScriptedResponse::json(404, R"({"bot_username":"vantor_bot"})"));
    EXPECT_TRUE(authenticate());

    struct Case {
        const char* name;
        std::string path;
        ScriptedResponse answer;
    };
    const Case cases[] = {
        {"html bot name", "/tg/info", ScriptedResponse::text(404, "<html>Not Found</html>")},
        {"bot name missing", "/tg/info", ScriptedResponse::json(200, "{}")},
        {"login start without token", "/tg/login/start",
         ScriptedResponse::json(200, R"({"code":"c"})")},
    };
    for (const auto& c : cases) {
        // Restores the good answers first, as the case before may have replaced the other
        // endpoint's.
        route_service();
        server.route(c.path == "/tg/info" ? "GET" : "POST", c.path, c.answer);
        // A fresh prompt is needed because the successful sign-in above already recorded a call on
        // the old one.
        prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
        auto result = authenticate();
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(http(result.error()).is_decode()) << c.name;
        // No link is shown until both answers are decoded, so a failure in either leaves the
        // prompt untouched.
        EXPECT_TRUE(prompt->calls().empty()) << c.name;
        EXPECT_TRUE(result.error().message().starts_with(
            "telegram authentication flow failed: network request failed during Telegram auth: "));
    }
}

TEST_F(Telegram, APollHeldPastTheClientTimeOutIsSentAgain) {
    route_service();
    // The server takes the request but sends no headers, so the client's own time-out ends the
    // poll. Two held answers followed by a good one make three polls.
    auto held = ScriptedResponse::json(200, "{}");
    held.stall_before_headers = true;
    server.route_sequence(
        "POST", "/tg/login/poll",
        {held, held, ScriptedResponse::json(200, R"({"user":{"access_token":"tg-access"}})")});
    auto impatient = utils::http::Client::create(vantor::test::quick_client_options(200ms)).value();
    auto tokens = authenticate(impatient);
    ASSERT_TRUE(tokens) << tokens.error().message();
    EXPECT_EQ(tokens->access_token, "tg-access");
    auto polls = requests_to("/tg/login/poll");
    ASSERT_EQ(polls.size(), 3u);
    // A repeated poll carries the same intermediate token; the login is not started again, so the
    // link the player already has remains the one being waited for.
    for (const auto& poll : polls) {
        EXPECT_EQ(poll.body, R"({"intermediate_token":"it-1"})");
    }
}

TEST_F(Telegram, CancelledWhilePollingUnwindsWithoutAResult) {
    route_service();
    auto held = ScriptedResponse::json(200, "{}");
    held.stall_before_headers = true;
    server.route("POST", "/tg/login/poll", held);
    // Shared ownership keeps the flag valid for both the job and the test, whichever ends first.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    // Everything is handed over as parameters and nothing is captured: parameters are moved or
    // copied into the coroutine frame, while captures would die with the temporary lambda as soon
    // as this statement ends.
    auto job = utils::runtime::spawn(
        runtime.executor(),
        [](std::unique_ptr<AuthProvider> p, utils::http::Client c,
           std::shared_ptr<flow::AuthMessageProvider> m,
           std::shared_ptr<std::atomic<bool>> returned) -> utils::runtime::Task<void> {
            (void)co_await p->authenticate(c, m);
            *returned = true;
        }(provider(base("/tg")), client, prompt, returned));
    // The third request is the poll, after the bot name and the login start, so the abort lands
    // while the answer is being held back.
    ASSERT_TRUE(server.wait_for_requests(3, 20s));
    job.abort();
    // Aborting does not wait for the coroutine to unwind, so the test checks every 5 ms and gives
    // up after 20 s instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!job.is_finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(job.is_finished());
    // Still false only if the line after `co_await` was never reached, so cancellation did not
    // surface as an ordinary error result.
    EXPECT_FALSE(returned->load());
}

TEST_F(Telegram, EveryPollAnswerIsFinal) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        std::optional<std::uint16_t> status;
    };
    // Cases without a status are decode errors and the others status errors. The 408 body even
    // holds a usable token, yet the answer is refused and not polled again: only a time-out in the
    // client itself leads to another poll.
    const Case cases[] = {
        {"no user", ScriptedResponse::json(200, R"({"user":null})"), std::nullopt},
        {"empty", ScriptedResponse::json(200, "{}"), std::nullopt},
        {"user without token", ScriptedResponse::json(200, R"({"user":{}})"), std::nullopt},
        {"request timeout status", ScriptedResponse::json(408, R"({"user":{"access_token":"x"}})"),
         408},
        {"server error", ScriptedResponse::text(502, "bad gateway"), 502},
    };
    for (const auto& c : cases) {
        route_service();
        server.route("POST", "/tg/login/poll", c.answer);
        // Earlier cases left their polls in the server's list, so exactly one more than before
        // means no retry.
        auto before = requests_to("/tg/login/poll").size();
        auto result = authenticate();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(http(result.error()).status(), c.status) << c.name;
        EXPECT_EQ(http(result.error()).is_decode(), !c.status) << c.name;
        EXPECT_EQ(requests_to("/tg/login/poll").size(), before + 1) << c.name;
    }
    // A string where the user belongs may be a token: the error does not repeat it.
    route_service();
    server.route("POST", "/tg/login/poll", ScriptedResponse::json(200, R"({"user":"tg-leak-1"})"));
    auto misplaced = authenticate();
    ASSERT_FALSE(misplaced);
    EXPECT_EQ(misplaced.error().debug().find("tg-leak-1"), std::string::npos)
        << misplaced.error().debug();
    EXPECT_EQ(misplaced.error().message().find("tg-leak-1"), std::string::npos);

    // The array form of the answer records is read too.
    route_service();
    // The outer array stands for the poll answer and its first element for the user; the inner
    // array's first element is that user's access token.
    server.route("POST", "/tg/login/poll", ScriptedResponse::json(200, R"([["tg-array"]])"));
    auto array = authenticate();
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(array->access_token, "tg-array");
}

TEST_F(Telegram, ProfileAndRefresh) {
    route_service();
    auto p = provider(base("/tg"));
    auto info = run(p->get_user_info(client, "tg-access"));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->username, "Notch");
    // The service sends the UUID as 32 digits without hyphens; it is parsed and printed back in
    // the hyphenated form.
    EXPECT_EQ(utils::uuid::to_string(info->uuid), "069a79f4-44e9-4726-a5be-fca90e38aaf5");
    EXPECT_EQ(requests_to("/tg/login/profile").back().header("Authorization"), "Bearer tg-access");

    server.route("GET", "/tg/login/profile", ScriptedResponse::json(401, R"({"error":"expired"})"));
    auto rejected = run(p->get_user_info(client, "tg-access"));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(http(rejected.error()).status(), 401);
    // A 401 counts as a rejected token, while the malformed UUID further down is a decode error
    // and does not, so a garbled profile is not taken for an expired sign-in.
    EXPECT_TRUE(rejected.error().is_rejected_token());

    server.route("GET", "/tg/login/profile",
                 ScriptedResponse::json(200, R"({"uuid":"nope","username":"Notch"})"));
    auto bad = run(p->get_user_info(client, "tg-access"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(http(bad.error()).is_decode());
    EXPECT_FALSE(bad.error().is_rejected_token());

    auto count = server.request_count();
    // Refreshing succeeds with an empty optional and sends no request, whatever token it is given:
    // there is nothing to refresh with, and the unchanged request count proves it stayed local.
    auto refreshed = run(p->refresh(client, "anything"));
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(refreshed->has_value());
    EXPECT_EQ(server.request_count(), count);
}

TEST_F(Telegram, ExpiredStoredAccountSignsInAgainThroughTheBot) {
    vantor::test::LogCapture logs;
    route_service();
    // Answers by the token presented, so the stored token gets a 401 and the one from the new
    // sign-in gets the profile.
    server.route("GET", "/tg/login/profile", [](const vantor::test::RecordedRequest& r) {
        return r.header("Authorization") == "Bearer tg-access"
                   ? ScriptedResponse::json(200, std::string(PROFILE))
                   : ScriptedResponse::json(401, "{}");
    });
    user_info::AccountData stored{"expired-tg", "unused-refresh", {}};
    auto account =
        run(flow::perform_auth(TGAuthProvider{base("/tg")}, client, prompt, stored, options()));
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(account->access_token, "tg-access");
    // The stored refresh token is not carried over to the new account.
    EXPECT_EQ(account->refresh_token, std::nullopt);
    EXPECT_EQ(account->user_info.username, "Notch");
    // One profile request with the stored token and one with the new token.
    EXPECT_EQ(requests_to("/tg/login/profile").size(), 2u);
    for (const char* secret : {"tg-access", "expired-tg", "unused-refresh", "it-1", "c0de-1"}) {
        EXPECT_FALSE(logs.contains(secret)) << secret;
    }
}

}  // namespace
}  // namespace auth::providers::telegram
