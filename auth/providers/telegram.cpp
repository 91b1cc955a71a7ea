/*
 * Signs a player in through a Telegram bot. The provider asks the service for the bot's name,
 * starts a login, shows and opens a link to the bot's chat, and then polls until the service hands
 * over an access token. That token later fetches the profile. Failed requests leave the provider
 * as a TelegramAuthError that wraps the HTTP error.
 */
#include "auth/providers/telegram.hpp"

#include "auth/flow.hpp"
#include "auth/http_json.hpp"
#include "auth/providers/base.hpp"
#include "auth/providers/telegram_answers.hpp"
#include "utils/error.hpp"
#include "utils/net/url.hpp"

using auth::providers::telegram::TGAuthProvider;
using utils::runtime::Task;

namespace auth::providers::telegram {

namespace {

using answers::BotInfo;
using answers::LoginPollResponse;
using answers::LoginStartResponse;

using utils::http::Client;
using utils::http::Request;

// Returns an unexpected value, so each coroutine can hand it straight to co_return whatever its
// success type is.
std::unexpected<AuthProviderError> wrap(utils::http::Error error) {
    return std::unexpected(
        AuthProviderError{TelegramAuthError{TelegramAuthError::Kind::Http, std::move(error)}});
}

// The bot's chat with the login code as its start parameter. Both come from
// the service, so each is percent-encoded into its place.
std::string deep_link(const TelegramSettings& settings, const std::string& bot_username,
                      const std::string& code) {
    // With the encoding, a code such as "a&b" is sent as "a%26b" and stays one parameter.
    return settings.link_url + "/" + utils::url::encode_component(bot_username) +
           "?start=" + utils::url::encode_component(code);
}

// The coroutines read the members while they run, so the provider must outlive every task it
// returns.
class TelegramProvider final : public AuthProvider {
  public:
    TelegramProvider(TGAuthProvider config, TelegramSettings settings,
                     std::shared_ptr<utils::opener::Opener> opener)
        : config_(std::move(config)), settings_(std::move(settings)), opener_(std::move(opener)) {}

    Task<std::expected<AuthTokens, AuthProviderError>> authenticate(
        Client client, std::shared_ptr<flow::AuthMessageProvider> prompt) override {
        // The service's own answers decide, whatever their status.
        auto bot = co_await http_json::fetch<BotInfo>(client, Request::get(url("/info")), false);
        if (!bot) {
            co_return wrap(std::move(bot.error()));
        }
        Request start_request;
        start_request.method = "POST";
        start_request.url = url("/login/start");
        auto start =
            co_await http_json::fetch<LoginStartResponse>(client, std::move(start_request), false);
        if (!start) {
            co_return wrap(std::move(start.error()));
        }
        // Needs both earlier answers: the bot's name from /info and the code from /login/start.
        auto link = deep_link(settings_, bot->bot_username, start->code);
        // A browser that cannot be opened is no failure: the prompt has the link.
        (void)opener_->open_url(link);
        flow::AuthMessage message{flow::AuthMessage::Link{link}};
        // The prompt has to stand before polling starts, because the first poll may not return
        // until the player has finished.
        co_await prompt->set_message(std::move(message));

        utils::json::Value body = utils::json::Value::object();
        // Ties the polls to the login started above. The body is built once, as each retry sends
        // the same token.
        body["intermediate_token"] = start->intermediate_token;
        const std::string poll_body = utils::json::to_string(body).value_or("{}");
        for (;;) {
            // The service holds a poll open until the player signs in; a poll
            // that outlasts the client's time-out is simply sent again.
            auto poll = co_await http_json::fetch<LoginPollResponse>(
                client, Request::post_json(url("/login/poll"), poll_body));
            if (poll) {
                // The service's answer is used without a refresh token, which fits refresh() below
                // having nothing to renew.
                co_return AuthTokens{std::move(poll->user.access_token), std::nullopt};
            }
            // Only a time-out leads to another poll; any other error ends the sign-in. The loop
            // sets no limit of its own on the number of polls.
            if (!poll.error().is_timeout()) {
                co_return wrap(std::move(poll.error()));
            }
            // Keeps time-outs that come back quickly from turning into a tight loop of requests.
            co_await utils::runtime::sleep_for(settings_.retry_pause);
        }
    }

    Task<std::expected<std::optional<AuthTokens>, AuthProviderError>> refresh(
        Client, std::string) override {
        co_return std::nullopt;
    }

    Task<std::expected<user_info::UserInfo, AuthProviderError>> get_user_info(
        Client client, std::string access_token) override {
        auto request = Request::get(url("/login/profile"));
        request.header("Authorization", "Bearer " + access_token);
        auto profile = co_await http_json::fetch<user_info::UserInfo>(client, std::move(request));
        if (!profile) {
            co_return wrap(std::move(profile.error()));
        }
        co_return std::move(*profile);
    }

    // The configured service address serves as the injector URL too, exactly as written.
    std::optional<std::string> get_injector_url() const override { return config_.auth_base_url; }

  private:
    // The base is used exactly as configured: "/" is not added or removed.
    std::string url(std::string_view path) const {
        // The paths passed in begin with "/", so a base that ends in "/" gives two: "host/" and
        // "/info" make "host//info".
        return config_.auth_base_url + std::string(path);
    }

    TGAuthProvider config_;
    TelegramSettings settings_;
    std::shared_ptr<utils::opener::Opener> opener_;
};

}  // namespace

std::string TelegramAuthError::message() const {
    // Puts the HTTP error's own text behind the general sentence as its cause.
    return utils::error::with_cause("network request failed during Telegram auth", http.message());
}

std::string TelegramAuthError::debug() const {
    return "Http(" + http.debug() + ")";
}

}  // namespace auth::providers::telegram

namespace auth::providers {

std::unique_ptr<AuthProvider> detail::make_provider(const TGAuthProvider& config,
                                                    const ProviderOptions& options) {
    // The provider gets its own copy of the configuration and shares the opener from the options.
    return std::make_unique<telegram::TelegramProvider>(config, options.telegram, options.opener);
}

}  // namespace auth::providers
