/*
 * Runs the Ely.by sign-in against a scripted HTTP server, with the test itself playing the
 * browser. The `ElyBy` tests start a whole sign-in in the background, wait for its link to learn
 * the callback port and state, send raw requests to that port and then collect the result from a
 * future. The `ElyByHandler` tests call `handle_request` directly with a fixed state and no
 * listening port, and look at both the browser's answer and the outcomes sent over the channel.
 * The last test checks only how error values word themselves. In the sign-in tests the order is
 * fixed: start, then `await_link`, then requests, because port and state are not known earlier.
 */
#include "auth/providers/elyby.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "auth/flow.hpp"
#include "auth/test_support.hpp"
#include "utils/net/http_test_support.hpp"
#include "utils/net/url.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace auth::providers::elyby {
namespace {

namespace asio = boost::asio;
using vantor::test::RecordedRequest;
using vantor::test::ScriptedResponse;
using vantor::test::auth::get;
using vantor::test::auth::send_raw;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Kind = ElyByAuthError::Kind;

// Both paths start with `/ely` because the tests' account URL is `base("/ely")`. They are also the
// keys by which `requests_to` finds the recorded requests.
constexpr std::string_view TOKEN_PATH = "/ely/api/oauth2/v1/token";
constexpr std::string_view INFO_PATH = "/ely/api/account/v1/info";

// True only for an active refusal; a successful connection and any other error both give false. On
// an open port the probe is a real connection, closed with nothing sent when the socket leaves
// scope.
bool port_refuses(std::uint16_t port) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return ec == asio::error::connection_refused;
}

// Without a line break `find` gives `npos` and the whole string comes back, so an empty answer
// yields an empty status line. `SignInEnds` relies on that for connections closed without an
// answer.
std::string status_line(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// The `npos` check matters: `npos + 4` wraps round to 3, which would return most of a headerless
// answer as its body.
std::string body_of(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The spaces in the secret and the launcher name are there to tell two encodings apart: the form
// body must carry `s3cret+value`, the success page's address `Vantor%20Launcher`.
const ElyByAuthProvider PROVIDER{"abc", "s3cret value", "Vantor Launcher"};

// The token endpoint's answer to a code that has expired or was used.
constexpr const char* EXPIRED_CODE_ANSWER =
    R"({"error":"invalid_grant","error_description":"The provided authorization grant )"
    R"((e.g., authorization code, resource owner credentials) or refresh token is invalid, )"
    R"(expired, revoked, does not match the redirection URI used in the authorization request, )"
    R"(or was issued to another client.","hint":"Authorization code has expired",)"
    R"("message":"The provided authorization grant is invalid"})";

// Fixture for whole sign-ins. The token endpoint picks its answer by the code it receives, so a
// test chooses the result simply by the code it puts into the callback.
class ElyBy : public vantor::test::auth::Services {
  protected:
    void SetUp() override {
        // The token endpoint: "good" codes get a token, "bad" ones are refused.
        server.route("POST", std::string(TOKEN_PATH), [](const RecordedRequest& r) {
            // Matching the end of the body works because `code` is the last field of the token
            // request. If the field order changed, all codes would fall through to the refusal at
            // the bottom.
            if (r.body.ends_with("&code=good")) {
                return ScriptedResponse::json(
                    200,
                    R"({"access_token":"ely-access","token_type":"Bearer","expires_in":1,"refresh_token":"ignored"})");
            }
            // The type differs from the accepted one only in the case of its first letter, which
            // is enough for the exchange to reject it.
            if (r.body.ends_with("&code=wrong-type")) {
                return ScriptedResponse::json(200, R"({"access_token":"x","token_type":"bearer"})");
            }
            if (r.body.ends_with("&code=expired")) {
                return ScriptedResponse::json(400, EXPIRED_CODE_ANSWER);
            }
            // Any other code lands here, such as the `bad` of the approval test. This is a
            // different refusal body from the expired one, and both must let the player try again.
            return ScriptedResponse::json(400, R"({"error":"invalid_request"})");
        });
        server.route(
            "GET", std::string(INFO_PATH),
            ScriptedResponse::json(
                200,
                R"({"id":1,"uuid":"ffc8fdc9-5824-509e-8a57-c99b940fb996","username":"ErickSkrauch"})"));
    }

    // Starts the sign-in; the future completes when it ends.
    std::future<std::expected<AuthTokens, AuthProviderError>> start(ProviderOptions o) {
        // Shared ownership lets the coroutine hold the provider for as long as it runs, after this
        // function has returned.
        auto p = std::shared_ptr<AuthProvider>(get_provider(PROVIDER, o));
        // Everything comes in as a parameter, not a capture: parameters are copied into the
        // coroutine's frame, while captures would stay in this local closure, which is gone once
        // `start` returns and the coroutine is still running.
        auto task = [](std::shared_ptr<AuthProvider> p, utils::http::Client c,
                       std::shared_ptr<flow::AuthMessageProvider> m)
            -> utils::runtime::Task<std::expected<AuthTokens, AuthProviderError>> {
            co_return co_await p->authenticate(c, m);
        };
        // The strand keeps the sign-in's handlers from running at the same time, however many
        // threads serve the context. An exception thrown in the task would come out of the
        // future's `get()`.
        return asio::co_spawn(asio::make_strand(runtime.context()), task(p, client, prompt),
                              asio::use_future);
    }
    std::future<std::expected<AuthTokens, AuthProviderError>> start() { return start(options()); }

    // The link the prompt shows, once it stands; fills in port and state.
    std::string await_link() {
        // Overwrites `port` and `state` with those of the newest sign-in, so a test that starts
        // several must call this after each start and before it sends a request.
        auto link = await_callback_link();
        port = link.port;
        state = link.state;
        return link.url;
    }

    // Throws `std::bad_variant_access` if the error came from another provider. The reference
    // points into `e`, which has to outlive it.
    static const ElyByAuthError& ely(const AuthProviderError& e) {
        return std::get<ElyByAuthError>(e.source);
    }

    // Uses `EXPECT` because the `ASSERT` macros need a function returning void. A wait beyond 30
    // seconds is recorded as a failure, after which `get()` goes on waiting. The future is spent
    // afterwards, so call this once for each sign-in.
    template <class F>
    static auto finish(F& future) {
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }

    // Both hold no usable value until `await_link` has run.
    std::uint16_t port = 0;
    std::string state;
};

TEST_F(ElyBy, BrowserCallbackWithAGoodCodeEndsTheSignIn) {
    auto signing_in = start();
    auto link = await_link();
    // The port is chosen at run time, so the expected link is built from the parsed one. The
    // redirect address is percent-encoded as a single query value, and the space between the two
    // scopes is `%20`, not a plus sign.
    EXPECT_EQ(link, base("/ely") +
                        "/oauth2/v1?client_id=abc&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                        std::to_string(port) +
                        "%2F&response_type=code&scope=account_info%20minecraft_server_session"
                        "&prompt=select_account&state=" +
                        state);
    EXPECT_EQ(state.size(), 64u);
    EXPECT_EQ(opener->opened(), std::vector<std::string>{link});

    auto answer = get(port, "/?code=good&state=" + state);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 302 Found");
    // The trailing line break in the searched text pins the end of the address, so nothing may
    // follow the launcher name.
    EXPECT_NE(answer.find("Location: " + base("/ely") +
                          "/oauth2/code/success?appName=Vantor%20Launcher\r\n"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Date: "), std::string::npos);

    auto tokens = finish(signing_in);
    ASSERT_TRUE(tokens) << tokens.error().message();
    // The scripted answer does contain a `refresh_token`; the empty second field shows that the
    // sign-in drops it.
    EXPECT_EQ(*tokens, (AuthTokens{"ely-access", std::nullopt}));
    auto exchanges = requests_to(TOKEN_PATH);
    ASSERT_EQ(exchanges.size(), 1u);
    // The redirect address has to be the one from the link, port included. Unlike the link, this
    // is a form body, so the space in the secret turns into a plus sign.
    EXPECT_EQ(exchanges[0].body,
              "client_id=abc&client_secret=s3cret+value&redirect_uri=http%3A%2F%2F"
              "localhost%3A" +
                  std::to_string(port) + "%2F&grant_type=authorization_code&code=good");
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(prompt->calls().size(), 1u);
    // However the sign-in ends, its port is closed.
    EXPECT_TRUE(port_refuses(port));
}

// A refused code is the one outcome that keeps the sign-in alive: port, state and link all stay
// valid for another attempt.
TEST_F(ElyBy, RefusedCodeLetsThePlayerApproveAgainOnTheSamePort) {
    auto signing_in = start();
    await_link();
    // A malformed code, then one that has expired or was used already.
    for (const char* code : {"bad", "expired"}) {
        auto refused = get(port, std::string("/?code=") + code + "&state=" + state);
        EXPECT_EQ(status_line(refused), "HTTP/1.1 400 Bad Request") << code;
        EXPECT_EQ(body_of(refused), "Invalid code") << code;
        // A time-out is the wanted result here: the future is still pending, so the refusal has
        // not ended the sign-in.
        EXPECT_EQ(signing_in.wait_for(100ms), std::future_status::timeout) << code;
    }

    // The state from the first link is accepted a third time, so a refusal does not use it up.
    EXPECT_EQ(status_line(get(port, "/?code=good&state=" + state)), "HTTP/1.1 302 Found");
    auto tokens = finish(signing_in);
    ASSERT_TRUE(tokens) << tokens.error().message();
    EXPECT_EQ(tokens->access_token, "ely-access");
    // Still one link opened and one prompt shown after three callbacks: the retry happens in the
    // browser page the player already has.
    EXPECT_EQ(opener->opened().size(), 1u);
    EXPECT_EQ(prompt->calls().size(), 1u);
}

TEST_F(ElyBy, RequestsThatAreNotThisSignInsCallbackGet404AndChangeNothing) {
    auto signing_in = start();
    await_link();
    // Each target lacks exactly one matching state. The doubled one counts as a stray although
    // both values are right, and the decline is ignored because nothing ties it to this sign-in;
    // with the state it would end it, as `SignInEnds` shows.
    const std::string strays[] = {
        "/favicon.ico",
        "/?",
        "/?code=good",             // no state: a forged callback
        "/?code=good&state=0123",  // another state
        "/?code=good&state=" + state + "&state=" + state,
        "/?error=access_denied",  // a decline without the state
    };
    for (const auto& target : strays) {
        auto answer = get(port, target);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found") << target;
    }
    // No stray may reach the token endpoint, not even those that carry a code the endpoint would
    // accept.
    EXPECT_TRUE(requests_to(TOKEN_PATH).empty());
    EXPECT_EQ(signing_in.wait_for(50ms), std::future_status::timeout);
    // The sign-in still works after the strays, and with `state` ahead of `code`, so the order of
    // the two does not matter.
    EXPECT_EQ(status_line(get(port, "/?state=" + state + "&code=good")), "HTTP/1.1 302 Found");
    auto tokens = finish(signing_in);
    ASSERT_TRUE(tokens) << tokens.error().message();
    EXPECT_EQ(requests_to(TOKEN_PATH).size(), 1u);
}

// Walks through the requests that finish a sign-in with an error. What the browser sees depends on
// where it failed: a failed exchange is answered with a 500 page, while a handler error or an
// unreadable request just closes the connection.
TEST_F(ElyBy, SignInEnds) {
    struct Case {
        const char* name;
        std::string request;  // with STATE for the sign-in's state; empty: connect and close
        Kind kind;
        std::string message;
        std::string browser_status;  // empty: the connection is closed without an answer
    };
    // The first two carry the right state, so they are taken as this sign-in's callback and fail
    // on their `code`, missing in one and doubled in the other. The last message stops after the
    // prefix because the rest is the read error's own text.
    const Case cases[] = {
        {"player declined", "GET /?error=access_denied&state=STATE HTTP/1.1\r\n\r\n",
         Kind::CallbackServer, "callback server failed: error from user's Service", ""},
        {"two codes", "GET /?code=a&code=b&state=STATE HTTP/1.1\r\n\r\n", Kind::CallbackServer,
         "callback server failed: error from user's Service", ""},
        {"wrong token type", "GET /?code=wrong-type&state=STATE HTTP/1.1\r\n\r\n",
         Kind::ExchangeCode, "failed to exchange Ely.by auth code: invalid token type",
         "HTTP/1.1 500 Internal Server Error"},
        {"nothing sent", "", Kind::RequestChannelClosed, "request channel closed unexpectedly", ""},
        {"not HTTP", "\x01\x02 nonsense\r\n\r\n", Kind::CallbackServer,
         "callback server failed: ", ""},
    };
    for (const auto& c : cases) {
        // A new recorder for each round, so that the link of the previous, finished sign-in is not
        // in it.
        prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
        auto signing_in = start();
        await_link();
        std::string request = c.request;
        // The search is case-sensitive, so it passes over the parameter name `state=` and hits the
        // five capital letters. Requests without the placeholder are sent unchanged.
        if (auto at = request.find("STATE"); at != std::string::npos) {
            request.replace(at, 5, state);
        }
        auto answer = send_raw(port, request, request.empty());
        auto result = finish(signing_in);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(ely(result.error()).kind, c.kind) << c.name << ": " << result.error().debug();
        EXPECT_TRUE(ely(result.error()).message().starts_with(c.message))
            << c.name << ": " << ely(result.error()).message();
        // Where `browser_status` is empty this demands that no status line arrived at all.
        EXPECT_EQ(status_line(answer), c.browser_status) << c.name;
        EXPECT_TRUE(port_refuses(port)) << c.name;
    }
    // The declined sign-in names the missing code as its cause.
    prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
    auto declined = start();
    await_link();
    get(port, "/?error=access_denied&state=" + state);
    auto result = finish(declined);
    ASSERT_FALSE(result);
    // The cause is nested two levels deep: the sign-in's error holds the server's error, which
    // holds the handler's. Both pointers are checked before they are followed, as each is null
    // when another alternative is stored.
    const auto* server_error = std::get_if<CallbackServerError>(&ely(result.error()).source);
    ASSERT_TRUE(server_error && server_error->handler());
    EXPECT_EQ(server_error->handler()->kind, HandleRequestError::Kind::UrlEncoded);
    EXPECT_EQ(server_error->handler()->message(),
              "failed to parse auth callback query: missing field `code`");
}

TEST_F(ElyBy, NoCallbackWithinTheLimitIsATimeOut) {
    auto o = options();
    o.elyby.callback_wait = 300ms;
    // Taken before the start, and the limit only begins to count at the prompt, so the measured
    // time cannot be shorter than the 300 ms even on a slow machine.
    auto started = std::chrono::steady_clock::now();
    auto signing_in = start(o);
    await_link();
    auto result = finish(signing_in);
    ASSERT_FALSE(result);
    EXPECT_EQ(ely(result.error()).kind, Kind::AuthTimeout);
    EXPECT_EQ(result.error().message(),
              "ely.by authentication flow failed: authentication timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(port_refuses(port));

    // A connection that never sends anything cannot hold the sign-in open.
    prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
    auto silent = start(o);
    await_link();
    // The socket stays in scope until the test ends, so the connection is open and silent during
    // the whole wait. Closing it early would give `RequestChannelClosed`, as in the "nothing sent"
    // case, and not a time-out.
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    auto held = finish(silent);
    ASSERT_FALSE(held);
    EXPECT_EQ(ely(held.error()).kind, Kind::AuthTimeout);
}

// The limit runs from the prompt or the last refused code. A 404 must not restart it, otherwise a
// page that keeps asking for its icon could hold the port open for good.
TEST_F(ElyBy, StrayRequestsDoNotExtendTheLimit) {
    auto o = options();
    o.elyby.callback_wait = 300ms;
    auto signing_in = start(o);
    await_link();
    // Page icons keep coming; the sign-in still ends on its own clock.
    auto give_up = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    // The 20 ms wait both checks for the end and spaces the requests, so several strays fall
    // within the 300 ms limit. The ten-second bound stops the loop if the limit were being
    // extended, and `ended` then tells which of the two conditions ended it.
    while (!(ended = signing_in.wait_for(20ms) == std::future_status::ready) &&
           std::chrono::steady_clock::now() < give_up) {
        try {
            get(port, "/favicon.ico");
        } catch (const std::exception&) {
            // Closed meanwhile.
        }
    }
    EXPECT_TRUE(ended);
    auto result = finish(signing_in);
    ASSERT_FALSE(result);
    EXPECT_EQ(ely(result.error()).kind, Kind::AuthTimeout);
}

// Dropping a sign-in before any callback must release its listener too, not just the regular
// endings.
TEST_F(ElyBy, AbandonedSignInClosesItsPort) {
    // The coroutine's parameters own the provider, client and prompt, so they live as long as the
    // job. The temporary lambda captures nothing, so its destruction at the end of this statement
    // does no harm.
    auto job = utils::runtime::spawn(
        runtime.executor(),
        [](std::unique_ptr<AuthProvider> p, utils::http::Client c,
           std::shared_ptr<flow::AuthMessageProvider> m) -> utils::runtime::Task<void> {
            (void)co_await p->authenticate(c, m);
        }(get_provider(PROVIDER, options()), client, prompt));
    await_link();
    EXPECT_FALSE(port_refuses(port));
    job.abort();
    // The abort is awaited by polling, since the port can be judged only once the job has
    // finished. The deadline turns a job that never finishes into a failed assertion instead of a
    // hang.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!job.is_finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(job.is_finished());
    EXPECT_TRUE(port_refuses(port));
}

// A browser that cannot be started is not an error of the sign-in: the prompt still shows the
// link, and a callback made by hand completes it.
TEST_F(ElyBy, OpenerFailureStillShowsTheLink) {
    opener->fail_with_spawn_error(true);
    auto signing_in = start();
    auto link = await_link();
    EXPECT_FALSE(link.empty());
    get(port, "/?code=good&state=" + state);
    EXPECT_TRUE(finish(signing_in));
}

TEST_F(ElyBy, ProfileRefreshAndInjector) {
    auto p = get_provider(PROVIDER, options());
    auto info = run(p->get_user_info(client, "ely-access"));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->username, "ErickSkrauch");
    EXPECT_EQ(utils::uuid::to_string(info->uuid), "ffc8fdc9-5824-509e-8a57-c99b940fb996");
    EXPECT_EQ(requests_to(INFO_PATH).back().header("Authorization"), "Bearer ely-access");

    // One failed profile request: `status` is empty when the server answered with success but the
    // body could not be used, and `rejected` says whether the error counts as a refused token.
    struct Case {
        ScriptedResponse answer;
        std::optional<std::uint16_t> status;
        bool rejected;
    };
    // Only the 401 means the token itself is no good. The 500 says nothing about the token, and in
    // the last case the answer is a 200 whose `uuid` is not a UUID, so there is no error status to
    // report.
    const Case cases[] = {
        {ScriptedResponse::json(401, "{}"), 401, true},
        {ScriptedResponse::json(500, "{}"), 500, false},
        {ScriptedResponse::json(200, R"({"uuid":"x","username":"y"})"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Replaces the answer set up for this path, so each round sees its own.
        server.route("GET", std::string(INFO_PATH), c.answer);
        auto failed = run(p->get_user_info(client, "ely-access"));
        ASSERT_FALSE(failed);
        EXPECT_EQ(ely(failed.error()).kind, Kind::Http);
        EXPECT_EQ(failed.error().http_error()->status(), c.status);
        EXPECT_EQ(failed.error().is_rejected_token(), c.rejected);
        EXPECT_TRUE(ely(failed.error())
                        .message()
                        .starts_with("network request failed while fetching Ely.by profile: "));
    }

    // A refresh succeeds with an empty optional, meaning no new tokens, and does so without any
    // request: the count is the same before and after.
    auto count = server.request_count();
    auto refreshed = run(p->refresh(client, "r"));
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(refreshed->has_value());
    EXPECT_EQ(server.request_count(), count);
    EXPECT_EQ(p->get_injector_url(), base("/injector/"));
}

TEST_F(ElyBy, SignedInThroughTheFlowWithoutLoggingTheTokenOrSecret) {
    // Has to exist before the sign-in starts, or its early log lines would escape the check.
    vantor::test::LogCapture logs;
    // Goes through the shared flow instead of the provider alone, so one call covers both the
    // sign-in and the profile request: the account has the token and the player's name.
    auto task = flow::perform_auth(PROVIDER, client, prompt, std::nullopt, options());
    auto signing_in =
        asio::co_spawn(asio::make_strand(runtime.context()), std::move(task), asio::use_future);
    await_link();
    get(port, "/?code=good&state=" + state);
    EXPECT_EQ(signing_in.wait_for(30s), std::future_status::ready);
    auto account = signing_in.get();
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(account->access_token, "ely-access");
    EXPECT_EQ(account->refresh_token, std::nullopt);
    EXPECT_EQ(account->user_info.username, "ErickSkrauch");
    // `s3cret` is the part of the secret that reads the same raw and form-encoded, so one search
    // finds both spellings. The state is checked as well, because whoever knows it could pass off
    // a callback as this sign-in's.
    for (const char* secret : {"ely-access", "s3cret", "code=good", state.c_str()}) {
        EXPECT_FALSE(logs.contains(secret)) << secret;
    }
}

// ---- the handler on its own ----

class ElyByHandler : public vantor::test::auth::Services {
  protected:
    // Nothing listens on the redirect address; it is only passed on to the token endpoint. The
    // fixed state lets the cases spell out their targets in full.
    CallbackContext context(ElyByAuthProvider provider = PROVIDER) {
        return CallbackContext{std::move(provider), options().elyby, "http://localhost:1234/",
                               "the-state", client};
    }

    // The two results of one call: what the browser gets, and what the waiting sign-in would have
    // received.
    struct Handled {
        std::expected<CallbackResponse, HandleRequestError> response;
        std::vector<TokenResult> outcomes;
    };

    // `handle_request` takes its context by reference, so `ctx` is a local that outlives the call;
    // `run` returns only when the response is there. By then the outcomes have been sent, which is
    // why `drain` can collect them without waiting.
    Handled handle(std::string target, ElyByAuthProvider provider = PROVIDER) {
        auto [sender, receiver] = utils::channel::unbounded<TokenResult>();
        auto ctx = context(std::move(provider));
        auto response = run(handle_request(ctx, std::move(target), std::move(sender)));
        return {std::move(response), receiver.drain()};
    }
};

TEST_F(ElyByHandler, ReadsTheCodeByTheFormRules) {
    server.route("POST", std::string(TOKEN_PATH),
                 ScriptedResponse::json(200, R"({"access_token":"tok","token_type":"Bearer"})"));
    struct Case {
        std::string target;
        std::string code_field;  // as sent in the token request
    };
    // Decoding and encoding again show how the code was read. In `a+b%21%zz` the plus is a space,
    // `%21` is `!` and the malformed `%zz` stays as it is, giving `a b!%zz`, which is sent as
    // `a+b%21%25zz`. The lone byte `%FF` is not valid UTF-8 and becomes the replacement character,
    // `%EF%BF%BD`. An empty `code` counts as present and is exchanged.
    const Case cases[] = {
        {"/?code=abc&state=the-state", "code=abc"},
        {"/?state=the-state&code=abc&error=x&other", "code=abc"},
        {"/?code=&state=the-state", "code="},
        {"/?code&state=the-state", "code="},
        {"/?c%6Fde=a+b%21%zz&state=the-state", "code=a+b%21%25zz"},
        {"/?&&code=%FF&state=the-state", "code=%EF%BF%BD"},
        {"/any/path?code=p&state=the-state", "code=p"},
    };
    for (const auto& c : cases) {
        auto handled = handle(c.target);
        ASSERT_TRUE(handled.response) << c.target << ": " << handled.response.error().message();
        EXPECT_EQ(handled.response->status, 302u) << c.target;
        ASSERT_EQ(handled.outcomes.size(), 1u) << c.target;
        EXPECT_EQ(handled.outcomes[0], (TokenResult{TokenResult::Token{"tok"}}));
        EXPECT_TRUE(server.requests().back().body.ends_with("&grant_type=authorization_code&" +
                                                            c.code_field))
            << c.target << ": " << server.requests().back().body;
    }
}

// Separates two kinds of unusable request: with the right state but no single `code` the handler
// returns an error, without the state it returns an ordinary 404. Neither sends an outcome or
// contacts the token endpoint.
TEST_F(ElyByHandler, CallbacksThatCannotBeReadSendNothing) {
    struct Case {
        std::string target;
        std::string message;
    };
    const Case cases[] = {
        {"/?error=access_denied&state=the-state",
         "failed to parse auth callback query: missing field `code`"},
        {"/?code=a&code=b&state=the-state",
         "failed to parse auth callback query: duplicate field `code`"},
    };
    for (const auto& c : cases) {
        auto handled = handle(c.target);
        ASSERT_FALSE(handled.response) << c.target;
        EXPECT_EQ(handled.response.error().kind, HandleRequestError::Kind::UrlEncoded);
        EXPECT_EQ(handled.response.error().message(), c.message);
        EXPECT_TRUE(handled.outcomes.empty());
    }
    for (std::string stray : {"/", "/?", "/favicon.ico", "/?code=x", "/?code=x&state=other"}) {
        auto handled = handle(stray);
        ASSERT_TRUE(handled.response) << stray;
        EXPECT_EQ(handled.response->status, 404u) << stray;
        EXPECT_TRUE(handled.outcomes.empty()) << stray;
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ElyByHandler, TokenAnswersDecideOutcomeAndBrowserPage) {
    using EKind = ExchangeCodeError::Kind;
    // One answer of the token endpoint and both of its effects, the page for the browser and the
    // outcome for the sign-in, which have to agree.
    struct Case {
        const char* name;
        ScriptedResponse answer;
        unsigned status;
        std::optional<EKind> error;  // none: Token; InvalidCode: the InvalidCode outcome
        std::string body;
    };
    // Status and body count together: `invalid_request` refuses the code with a 400, but with a
    // 200 it is just an answer without a token type. The type is checked before the token, so an
    // answer lacking both reports `InvalidTokenType`, and `MissingAccessToken` needs a correct
    // type, as with the numeric token. A body that is not JSON is reported as an `Http` error.
    const Case cases[] = {
        {"good", ScriptedResponse::json(200, R"({"access_token":"tok","token_type":"Bearer"})"),
         302, std::nullopt, ""},
        {"lower-case bearer",
         ScriptedResponse::json(200, R"({"access_token":"tok","token_type":"bearer"})"), 500,
         EKind::InvalidTokenType, "Internal server error"},
        {"refused code", ScriptedResponse::json(400, R"({"error":"invalid_request"})"), 400,
         EKind::InvalidCode, "Invalid code"},
        {"expired or used code", ScriptedResponse::json(400, EXPIRED_CODE_ANSWER), 400,
         EKind::InvalidCode, "Invalid code"},
        {"other refusal", ScriptedResponse::json(401, R"({"error":"invalid_client"})"), 500,
         EKind::InvalidTokenType, "Internal server error"},
        {"200 with error", ScriptedResponse::json(200, R"({"error":"invalid_request"})"), 500,
         EKind::InvalidTokenType, "Internal server error"},
        {"html", ScriptedResponse::text(502, "<html>bad gateway</html>", "text/html"), 500,
         EKind::Http, "Internal server error"},
        {"numeric token",
         ScriptedResponse::json(200, R"({"access_token":5,"token_type":"Bearer"})"), 500,
         EKind::MissingAccessToken, "Internal server error"},
        {"not an object", ScriptedResponse::json(400, R"(["invalid_request"])"), 500,
         EKind::InvalidTokenType, "Internal server error"},
    };
    for (const auto& c : cases) {
        server.route("POST", std::string(TOKEN_PATH), c.answer);
        auto handled = handle("/?code=x&state=the-state");
        ASSERT_TRUE(handled.response) << c.name;
        EXPECT_EQ(handled.response->status, c.status) << c.name;
        EXPECT_EQ(handled.response->body, c.body) << c.name;
        // Exactly one outcome for each exchange: with none the sign-in would go on waiting, and a
        // second would have no one expecting it.
        ASSERT_EQ(handled.outcomes.size(), 1u) << c.name;
        const auto& outcome = handled.outcomes[0].value;
        if (!c.error) {
            EXPECT_EQ(handled.response->location,
                      base("/ely") + "/oauth2/code/success?appName=Vantor%20Launcher");
            EXPECT_TRUE(std::holds_alternative<TokenResult::Token>(outcome)) << c.name;
        } else if (*c.error == EKind::InvalidCode) {
            // Only success redirects. A refused code has its own outcome, separate from `Error`,
            // because the sign-in goes on after it.
            EXPECT_FALSE(handled.response->location);
            EXPECT_TRUE(std::holds_alternative<TokenResult::InvalidCode>(outcome)) << c.name;
        } else {
            EXPECT_FALSE(handled.response->location);
            ASSERT_TRUE(std::holds_alternative<TokenResult::Error>(outcome)) << c.name;
            const auto& error = std::get<TokenResult::Error>(outcome).error;
            EXPECT_EQ(error.kind, Kind::ExchangeCode) << c.name;
            ASSERT_TRUE(std::holds_alternative<ExchangeCodeError>(error.source));
            EXPECT_EQ(std::get<ExchangeCodeError>(error.source).kind, *c.error) << c.name;
        }
    }
}

// Without the encoding, the `&x=1` in the name would become a second query parameter and the line
// feed would break the `Location` header in two. Here they arrive as `%26x%3D1` and `%0A`.
TEST_F(ElyByHandler, LauncherNameIsEncodedIntoTheSuccessPage) {
    server.route("POST", std::string(TOKEN_PATH),
                 ScriptedResponse::json(200, R"({"access_token":"tok","token_type":"Bearer"})"));
    auto handled =
        handle("/?code=x&state=the-state", ElyByAuthProvider{"abc", "s", "My\nLauncher&x=1"});
    ASSERT_TRUE(handled.response);
    EXPECT_EQ(handled.response->location,
              base("/ely") + "/oauth2/code/success?appName=My%0ALauncher%26x%3D1");
    EXPECT_EQ(handled.outcomes.size(), 1u);
}

// The sign-in may have ended, by its time limit for instance, while the exchange was still
// running. The receiver is destroyed before the call, so the send finds no one, and the browser
// must get its redirect all the same.
TEST_F(ElyByHandler, GoneReceiverStillAnswersTheBrowser) {
    server.route("POST", std::string(TOKEN_PATH),
                 ScriptedResponse::json(200, R"({"access_token":"tok","token_type":"Bearer"})"));
    auto [sender, receiver] = utils::channel::unbounded<TokenResult>();
    { auto gone = std::move(receiver); }
    auto ctx = context();
    auto response = run(handle_request(ctx, "/?code=x&state=the-state", std::move(sender)));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302u);
}

// Each layer puts its own text in front of its cause's message, so the full chain reads from the
// outermost step down to the network error.
TEST(ElyByErrors, MessagesChainTheirCauses) {
    ExchangeCodeError invalid{ExchangeCodeError::Kind::InvalidTokenType, {}};
    // `of` sets only the kind; the cause is stored separately in `source`.
    auto error = ElyByAuthError::of(Kind::ExchangeCode);
    error.source = invalid;
    EXPECT_EQ(error.message(), "failed to exchange Ely.by auth code: invalid token type");
    EXPECT_EQ(error.debug(), "ExchangeCode(InvalidTokenType)");
    EXPECT_EQ(ElyByAuthError::of(Kind::RequestChannelClosed).message(),
              "request channel closed unexpectedly");
    auto bind = ElyByAuthError::of(Kind::BindListener);
    bind.source = std::string("Address already in use");
    EXPECT_EQ(bind.message(), "failed to bind local callback server: Address already in use");
    const HandleRequestError no_query{HandleRequestError::Kind::MissingQueryString, {}};
    EXPECT_EQ(no_query.message(), "missing query string");

    // A network failure of the exchange stays reachable down the chain.
    ExchangeCodeError network{ExchangeCodeError::Kind::Http,
                              vantor::test::http_error(utils::http::Error::Kind::Timeout)};
    EXPECT_EQ(network.message(),
              "network request failed while exchanging Ely.by code: operation timed out");
    // The same outer error now has a cause with an HTTP error inside. `http_error` has to look
    // through the exchange error to find it, which lets a caller ask about a time-out without
    // knowing the layers.
    error.source = network;
    ASSERT_NE(error.http_error(), nullptr);
    EXPECT_TRUE(error.http_error()->is_timeout());
    EXPECT_EQ(AuthProviderError{error}.message(),
              "ely.by authentication flow failed: failed to exchange Ely.by auth code: network "
              "request failed while exchanging Ely.by code: operation timed out");
}

}  // namespace
}  // namespace auth::providers::elyby
