/*
 * Tests how a launch signs the player in again: which failures fall back to the stored account,
 * which end the launch, and what the frontend, the event queue and the log receive on the way.
 * Most cases run the real sign-in flow against a scripted provider whose answer for the stored
 * token is chosen by the test. Two others use the real providers against a local HTTP server. The
 * fixture owns both queues, and reading them consumes their content, so the order of the checks
 * matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "auth/test_support.hpp"
#include "backend/launch/launch.hpp"
#include "testing/http_server.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http_test_support.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using auth::flow::AuthMessage;
using auth::providers::AuthProviderConfig;
using auth::user_info::AccountData;
using instance::handle::InstanceHandle;
using utils::runtime::Task;

namespace backend::launch {
namespace {

using namespace std::chrono_literals;
using auth::providers::AuthProviderError;
using auth::providers::AuthTokens;
using auth::user_info::UserInfo;
using vantor::test::http_error;
using HttpKind = utils::http::Error::Kind;
namespace ms = auth::providers::microsoft;
namespace ely = auth::providers::elyby;
namespace tg = auth::providers::telegram;
namespace message = bridge::message;

// The same id and name on each call, so accounts built from it differ only in their tokens.
UserInfo steve() {
    return UserInfo{*utils::uuid::parse("0123456789abcdef0123456789abcdef"), "Steve"};
}

// Without an HTTP error the source stays as the factory left it, which suits kinds such as
// AuthTimeout that are judged by kind alone.
AuthProviderError microsoft(ms::MicrosoftAuthError::Kind kind,
                            std::optional<utils::http::Error> http = std::nullopt) {
    ms::MicrosoftAuthError e = ms::MicrosoftAuthError::of(kind);
    if (http) {
        e.source = std::move(*http);
    }
    return AuthProviderError{std::move(e)};
}
AuthProviderError elyby(ely::ElyByAuthError::Kind kind,
                        std::optional<utils::http::Error> http = std::nullopt) {
    auto e = ely::ElyByAuthError::of(kind);
    if (http) {
        e.source = std::move(*http);
    }
    return AuthProviderError{std::move(e)};
}
AuthProviderError telegram(utils::http::Error http) {
    return AuthProviderError{tg::TelegramAuthError{tg::TelegramAuthError::Kind::Http, http}};
}
// Unlike a plain Timeout error, this one carries a TimeoutPhase source. The fallback table runs
// both forms, so neither may be taken for a refusal.
utils::http::Error connect_timeout() {
    auto e = http_error(HttpKind::Timeout);
    e.source = utils::http::Error::TimeoutPhase{true};
    return e;
}

// Answers the profile request of the stored token with `profile`; anything
// else the flow asks for fails the test.
class ProfileProvider final : public auth::providers::AuthProvider {
  public:
    explicit ProfileProvider(std::expected<UserInfo, AuthProviderError> profile)
        : profile_(std::move(profile)) {}

    Task<std::expected<AuthTokens, AuthProviderError>> authenticate(
        utils::http::Client, std::shared_ptr<auth::flow::AuthMessageProvider> prompt) override {
        // A sign-in from scratch shows a prompt, then finds the service gone.
        AuthMessage link{AuthMessage::Link{"https://sign.in/"}};
        // Awaited before the failure is returned, so the prompt message is already in the queue
        // when the fallback clears it.
        co_await prompt->set_message(std::move(link));
        co_return std::unexpected(microsoft(ms::MicrosoftAuthError::Kind::AuthTimeout));
    }
    // Ignores the refresh token it is given and succeeds each time. The new access token is the
    // one get_user_info accepts unconditionally, so a refresh leads to a completed sign-in.
    Task<std::expected<std::optional<AuthTokens>, AuthProviderError>> refresh(
        utils::http::Client, std::string) override {
        co_return AuthTokens{"fresh-token", "fresh-refresh"};
    }
    // Only the token handed out by refresh is sure to work. Any other token, the stored one
    // included, gets the scripted profile or error.
    Task<std::expected<UserInfo, AuthProviderError>> get_user_info(utils::http::Client,
                                                                   std::string token) override {
        if (token == "fresh-token") {
            co_return steve();
        }
        co_return profile_;
    }
    std::optional<std::string> get_injector_url() const override { return std::nullopt; }

  private:
    std::expected<UserInfo, AuthProviderError> profile_;
};

// Shared set-up for the sign-in tests. The order of the members matters: messages is built from
// the queues, the handle and the event queue, so these must be declared above it.
class LaunchSignIn : public ::testing::Test {
  protected:
    // Runs one sign-in to its end on the runtime. stored is passed as a copy, so repeated calls
    // start from the same account. The provider only needs to be something other than offline
    // here, which is why Telegram and Ely.by errors can be tested under the Microsoft default.
    std::expected<AuthenticatedAccount, LaunchError> sign_in(
        std::expected<UserInfo, AuthProviderError> profile,
        AuthProviderConfig provider = auth::providers::microsoft::MicrosoftAuthProvider{}) {
        return runtime.block_on(
            authenticate_account_with(std::make_unique<ProfileProvider>(profile), stored, provider,
                                      client, messages, queues.frontend_sender));
    }

    // Takes the messages out of the queue, so a later call sees only what was sent since.
    std::vector<message::MessageToFrontend> to_frontend() {
        return queues.frontend_receiver.drain();
    }

    // Counts only notifications of level Warning; prompts, clears and notifications of other
    // levels add nothing.
    std::size_t warnings(const std::vector<message::MessageToFrontend>& sent) {
        std::size_t n = 0;
        for (const auto& m : sent) {
            if (const auto* note = m.get_if<message::to_frontend::Notification>()) {
                n += note->level == message::NotificationLevel::Warning ? 1 : 0;
            }
        }
        return n;
    }

    utils::runtime::Runtime runtime{2};
    utils::http::Client client = utils::http::Client::create().value();
    bridge::handle::Queues queues = bridge::handle::create_queues();
    std::pair<backend::events::EventSender, backend::events::EventReceiver> event_queue =
        backend::events::create_event_queue();
    // A reference into the pair, not a second receiver. Moving from events therefore empties
    // event_queue as well.
    backend::events::EventReceiver& events = event_queue.second;
    InstanceHandle handle{"remote:https://b.example#pack"};
    std::shared_ptr<InstanceAuthMessages> messages = std::make_shared<InstanceAuthMessages>(
        queues.frontend_sender, handle, 0, event_queue.first);
    // Both tokens differ from the ones refresh returns, so a refreshed account never compares
    // equal to this one.
    AccountData stored{"stored-token", "stored-refresh", steve()};
};

// Goes through authenticate_account, so choosing the implementation is covered as well.
TEST_F(LaunchSignIn, OfflineNeedsNoProvider) {
    auto result = runtime.block_on(
        authenticate_account(stored, auth::providers::offline::OfflineAuthProvider{}, client,
                             messages, queues.frontend_sender));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->account, stored);
    EXPECT_FALSE(result->updated);
    EXPECT_FALSE(result->online);
    EXPECT_EQ(result->provider,
              AuthProviderConfig{auth::providers::offline::OfflineAuthProvider{}});
    // An empty queue shows that the offline path returned before any prompt, clear or warning.
    EXPECT_TRUE(to_frontend().empty());
}

TEST_F(LaunchSignIn, FreshDataIsStoredOnlyWhenItChanged) {
    // The profile matches the stored one and no token is replaced, so the comparison finds no
    // difference and updated stays empty.
    auto same = sign_in(steve());
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->online);
    EXPECT_EQ(same->account, stored);
    EXPECT_FALSE(same->updated);

    // The stored token is refused, the refreshed one works.
    auto refreshed = sign_in(std::unexpected(telegram(http_error(HttpKind::Status, 401))));
    ASSERT_TRUE(refreshed);
    EXPECT_TRUE(refreshed->online);
    // The 401 on stored-token leads to refresh, and fresh-token then yields the same user. Both
    // tokens have changed, so updated holds the whole new account.
    AccountData fresh{"fresh-token", "fresh-refresh", steve()};
    EXPECT_EQ(refreshed->account, fresh);
    EXPECT_EQ(refreshed->updated, fresh);
    // Covers both sign-ins above, as the queue has not been read before this point.
    EXPECT_EQ(warnings(to_frontend()), 0u);
}

// Each case must give the untouched stored account, online false, one cleared prompt, one warning
// and one log line.
TEST_F(LaunchSignIn, NetworkFailuresFallBackToStoredData) {
    using MK = ms::MicrosoftAuthError::Kind;
    using EK = ely::ElyByAuthError::Kind;
    // Covers both branches of is_network_failure: errors judged by kind and optional source, and
    // the Telegram error judged by its HTTP error directly.
    const std::vector<std::pair<std::string, AuthProviderError>> cases = {
        {"microsoft time-out", microsoft(MK::AuthTimeout)},
        {"microsoft no connection", microsoft(MK::Http, http_error(HttpKind::Connect))},
        {"microsoft connect time-out", microsoft(MK::Http, connect_timeout())},
        {"microsoft request time-out", microsoft(MK::Http, http_error(HttpKind::Timeout))},
        {"microsoft 524", microsoft(MK::Http, http_error(HttpKind::Status, 524))},
        {"telegram no connection", telegram(http_error(HttpKind::Connect))},
        {"telegram 524", telegram(http_error(HttpKind::Status, 524))},
        {"ely.by time-out", elyby(EK::AuthTimeout)},
        {"ely.by no connection", elyby(EK::Http, http_error(HttpKind::Connect))},
    };
    for (const auto& [name, failure] : cases) {
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the check
        // below.
        vantor::test::LogCapture log;
        auto result = sign_in(std::unexpected(failure));
        ASSERT_TRUE(result) << name << ": " << result.error().message();
        EXPECT_EQ(result->account, stored) << name;
        EXPECT_FALSE(result->updated) << name;
        EXPECT_FALSE(result->online) << name;
        auto sent = to_frontend();
        EXPECT_EQ(warnings(sent), 1u) << name;
        ASSERT_FALSE(sent.empty());
        // The clear must come first in the queue, ahead of the warning; otherwise the notification
        // would arrive while a prompt could still be open.
        EXPECT_TRUE(sent.front().get_if<message::to_frontend::AuthPromptCleared>()) << name;
        // Each fallback clears once, so taking one event per case keeps the queue in step with the
        // loop. The empty handle marks it as a clear.
        auto event = events.try_recv();
        ASSERT_TRUE(event) << name;
        EXPECT_FALSE(event->get_if<backend::events::InstanceAuthMessage>()->handle) << name;
        EXPECT_TRUE(log.contains(
            "WARN launcher_backend::launch - Online auth failed due to network error; falling "
            "back to stored account data: authentication provider failed: "))
            << name;
        // The log line includes the provider's message, so this guards against the access token
        // reaching the log with it.
        EXPECT_FALSE(log.contains("stored-token")) << name;
    }
}

// Failures where the service did answer, or where the exchange itself failed, must not be covered
// up by launching with stored data.
TEST_F(LaunchSignIn, OtherFailuresEndTheLaunch) {
    using MK = ms::MicrosoftAuthError::Kind;
    // The 500 cases are the counterpart of 524 in the fallback table: both are HTTP statuses, but
    // only 524 counts as a network failure. A body that cannot be decoded means that a reply did
    // arrive.
    const std::vector<std::pair<std::string, AuthProviderError>> cases = {
        {"microsoft 500", microsoft(MK::Http, http_error(HttpKind::Status, 500))},
        {"microsoft token exchange", microsoft(MK::TokenExchange)},
        {"telegram 500", telegram(http_error(HttpKind::Status, 500))},
        {"telegram broken body", telegram(http_error(HttpKind::Decode))},
        {"ely.by exchange", elyby(ely::ElyByAuthError::Kind::ExchangeCode)},
    };
    for (const auto& [name, failure] : cases) {
        auto result = sign_in(std::unexpected(failure));
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind, LaunchError::Kind::Auth) << name;
        // Each layer puts its own prefix before the provider's message, which must come through
        // unchanged at the end.
        EXPECT_EQ(result.error().message(),
                  "authentication failed: authentication provider failed: " + failure.message())
            << name;
        EXPECT_EQ(warnings(to_frontend()), 0u) << name;
    }
    // These kinds come from the flow itself and carry no provider error, so the first check in
    // is_network_failure turns them down.
    EXPECT_FALSE(is_network_failure({auth::flow::PerformAuthError::Kind::InfiniteAuthLoop, {}}));
    EXPECT_FALSE(
        is_network_failure({auth::flow::PerformAuthError::Kind::MissingAuthResultData, {}}));
}

TEST_F(LaunchSignIn, APromptOpenedBeforeTheServiceVanishedIsClosed) {
    // No stored data: a sign-in from scratch, which shows a prompt first.
    stored.refresh_token.reset();
    // The 401 refuses the stored token and there is no refresh token to try, so the flow turns to
    // authenticate. That shows a link and then fails with AuthTimeout, which counts as a network
    // failure and leads to the fallback.
    auto result = sign_in(std::unexpected(telegram(http_error(HttpKind::Status, 401))));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->online);
    auto sent = to_frontend();
    // Prompt, clear and warning make three. This must be an ASSERT because the entries are indexed
    // below.
    ASSERT_GE(sent.size(), 3u);
    const auto* prompt = sent[0].get_if<message::to_frontend::AuthPrompt>();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->context.get_if<message::AuthPromptContext::Instance>()->handle, handle);
    EXPECT_TRUE(sent[1].get_if<message::to_frontend::AuthPromptCleared>());
    // The first event belongs to the opened prompt and names the instance; the one sent by the
    // clear is still queued behind it.
    auto opened = events.try_recv();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->get_if<backend::events::InstanceAuthMessage>()->handle, handle);
}

// Three real ways of being unreachable: a 524 reply, a server that accepts the request but sends
// no headers, and a port that refuses the connection.
TEST_F(LaunchSignIn, RealServicesThatCannotBeReached) {
    vantor::test::HttpServer server;
    auto base = "http://127.0.0.1:" + std::to_string(server.port());
    server.route("GET", "/mc/minecraft/profile",
                 vantor::test::ScriptedResponse::text(524, "origin timed out"));
    auto stalled = vantor::test::ScriptedResponse::text(200, "{}");
    stalled.stall_before_headers = true;
    server.route("GET", "/tg/login/profile", stalled);
    // Replaces the fixture's client before any sign-in. The stalled route never sends headers, so
    // the test depends on this client's short time limit to finish.
    client = utils::http::Client::create(vantor::test::quick_client_options(300ms)).value();

    auth::providers::ProviderOptions options;
    // The provider appends its own path to this base, which gives the /mc/minecraft/profile route
    // registered above.
    options.microsoft.xbox.game_services_url = base + "/mc";
    auto result = runtime.block_on(
        authenticate_account(stored, auth::providers::microsoft::MicrosoftAuthProvider{}, client,
                             messages, queues.frontend_sender, options));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->online);

    auth::providers::telegram::TGAuthProvider bot{base + "/tg"};
    result = runtime.block_on(
        authenticate_account(stored, bot, client, messages, queues.frontend_sender, options));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->online);

    // Nothing is expected to listen on port 1 of the local machine, so the connection itself
    // fails.
    auth::providers::telegram::TGAuthProvider gone{"http://127.0.0.1:1"};
    result = runtime.block_on(
        authenticate_account(stored, gone, client, messages, queues.frontend_sender, options));
    ASSERT_TRUE(result) << result.error().message();
    // One warning for each of the three sign-ins, counted together because the queue was not read
    // in between.
    EXPECT_EQ(warnings(to_frontend()), 3u);
}

// A 404 for the profile is a definite answer about the account, so neither a retry nor the stored
// data may hide it.
TEST_F(LaunchSignIn, AnAccountWithoutTheGameEndsTheLaunchAtOnce) {
    vantor::test::HttpServer server;
    server.route(
        "GET", "/mc/minecraft/profile",
        vantor::test::ScriptedResponse::json(
            404,
            R"({"path":"/minecraft/profile","errorType":"NOT_FOUND","error":"NOT_FOUND",)"
            R"("errorMessage":"The server has not found anything matching the request URI"})"));
    auth::providers::ProviderOptions options;
    const auto base = "http://127.0.0.1:" + std::to_string(server.port());
    // Sends token requests to the same server too, so an attempted refresh would show up in the
    // request count below.
    options.microsoft.oauth_url = base + "/ms";
    options.microsoft.xbox.game_services_url = base + "/mc";
    auto result = runtime.block_on(
        authenticate_account(stored, auth::providers::microsoft::MicrosoftAuthProvider{}, client,
                             messages, queues.frontend_sender, options));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, LaunchError::Kind::Auth);
    // Only the end is compared, which leaves the prefixes of the outer layers out of this test.
    EXPECT_TRUE(result.error().message().ends_with(
        ": This Microsoft account has no Minecraft: Java Edition profile"))
        << result.error().message();
    // No refresh, no new sign-in, and no launch with the stored data.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(warnings(to_frontend()), 0u);
}

// Exercises the reporter without a sign-in: the nickname, the kept message, and what is sent to
// the frontend and the event queue.
TEST_F(LaunchSignIn, PromptReporter) {
    // Player is the answer until a nickname is set; after that the chosen name is returned.
    EXPECT_EQ(runtime.block_on(messages->request_offline_nickname()), "Player");
    EXPECT_FALSE(runtime.block_on(messages->need_offline_nickname()));
    runtime.block_on(messages->set_offline_nickname("Alex"));
    EXPECT_EQ(runtime.block_on(messages->request_offline_nickname()), "Alex");

    // Clearing with nothing shown still tells both sides.
    runtime.block_on(messages->clear());
    auto sent = to_frontend();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].get_if<message::to_frontend::AuthPromptCleared>());
    EXPECT_FALSE(events.try_recv()->get_if<backend::events::InstanceAuthMessage>()->handle);

    AuthMessage code{AuthMessage::LinkCode{"https://microsoft.com/link", "ABCD"}};
    // code is passed as a copy, so it can still be compared with the kept message and with the one
    // sent.
    runtime.block_on(messages->set_message(code));
    EXPECT_EQ(runtime.block_on(messages->get_message()), code);
    sent = to_frontend();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<message::to_frontend::AuthPrompt>()->message, code);
    EXPECT_EQ(events.try_recv()->get_if<backend::events::InstanceAuthMessage>()->handle, handle);

    // The user interface and the loop gone: nothing fails.
    {
        // The receivers move into locals that are destroyed at the end of this block, leaving both
        // senders without a listener. The fixture's queues cannot be read after this, so these
        // checks have to come last.
        auto closed_frontend = std::move(queues.frontend_receiver);
        auto closed_events = std::move(events);
    }
    runtime.block_on(messages->set_message(code));
    runtime.block_on(messages->clear());
    // The kept message is dropped even though nobody receives the clear, as forget runs before
    // either send.
    EXPECT_FALSE(runtime.block_on(messages->get_message()));
}

// Two separate calls with one name must agree on key and account, so nothing random or time-based
// may enter them. Letter case counts: steve and Steve get different ids.
TEST(OfflineAccount, TheNameAloneDecides) {
    EXPECT_EQ(offline_account("Steve").key, offline_account("Steve").key);
    EXPECT_EQ(offline_account("Steve").account, offline_account("Steve").account);
    EXPECT_NE(offline_account("steve").account.user_info.uuid,
              offline_account("Steve").account.user_info.uuid);
}

}  // namespace
}  // namespace backend::launch
