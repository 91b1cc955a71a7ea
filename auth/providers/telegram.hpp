#pragma once

// Accounts of a Telegram-bot sign-in service: the player brings a login code
// to the service's bot, the launcher polls the service until it reports the
// player signed in. The same service is the game's authentication server.

#include <chrono>
#include <string>

#include "build_config/auth_endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/text/json.hpp"

namespace auth::providers::telegram {

// The "telegram" provider description: where the service is reached.
struct TGAuthProvider {
    std::string auth_base_url;

    bool operator==(const TGAuthProvider&) const = default;
};

struct TelegramSettings {
    // The host of the bot's deep link.
    std::string link_url{build_config::auth_endpoints::TELEGRAM_LINK_URL};
    // The pause before polling again after a poll timed out.
    std::chrono::milliseconds retry_pause = std::chrono::seconds(1);

    bool operator==(const TelegramSettings&) const = default;
};

struct TelegramAuthError {
    enum class Kind { Http };
    Kind kind = Kind::Http;
    utils::http::Error http;

    // "network request failed during Telegram auth: {}"
    std::string message() const;
    std::string debug() const;
    const utils::http::Error* http_error() const { return &http; }
    bool operator==(const TelegramAuthError&) const = default;
};

}  // namespace auth::providers::telegram

template <>
struct utils::json::Record<auth::providers::telegram::TGAuthProvider> {
    static constexpr std::string_view name = "TGAuthProvider";
    static constexpr auto fields = std::tuple{
        field("auth_base_url", &auth::providers::telegram::TGAuthProvider::auth_base_url)};
};
