#pragma once

// Microsoft accounts: the device-code sign-in (RFC 8628) against Microsoft's
// OAuth service, the refresh-token grant, the Xbox Live exchange for a game
// services token, and the player's game profile.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "auth/xbox.hpp"
#include "build_config/auth_endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/text/json.hpp"

namespace auth::providers::microsoft {

// The "microsoft" provider description: no settings of its own.
struct MicrosoftAuthProvider {
    bool operator==(const MicrosoftAuthProvider&) const = default;
};

// Where the provider's requests go and how long it waits. Tests point the
// services at a loopback server and shorten the times.
struct MicrosoftSettings {
    std::string oauth_url{build_config::auth_endpoints::MICROSOFT_OAUTH_URL};
    std::string client_id{build_config::auth_endpoints::MICROSOFT_CLIENT_ID};
    xbox::XboxEndpoints xbox;
    // Token polling ends as "expired_token" this long after it started.
    std::chrono::milliseconds polling_limit = std::chrono::seconds(300);
    // How long one second of the service's polling intervals lasts; the
    // interval defaults to 5 of them and each "slow_down" adds 5.
    std::chrono::milliseconds interval_unit = std::chrono::seconds(1);

    bool operator==(const MicrosoftSettings&) const = default;
};

// "service::user.auth.xboxlive.com::MBI_SSL"
std::string oauth_scope(const MicrosoftSettings& settings);

struct MicrosoftAuthError {
    enum class Kind {
        AuthTimeout,
        OAuthUrlParse,
        OAuthHttpClient,
        DeviceCodeRequest,
        TokenExchange,
        VerificationUrl,
        MissingRefreshToken,
        MinecraftAuth,
        Http,
        // The profile answered 404: the account does not own the game.
        NoGameProfile,
    };
    Kind kind = Kind::AuthTimeout;
    // OAuthUrlParse and VerificationUrl: the parse error's message;
    // DeviceCodeRequest and TokenExchange: the OAuth client's text;
    // OAuthHttpClient and Http: the client's error; MinecraftAuth: the
    // exchange's error.
    std::variant<std::monostate, std::string, utils::http::Error, xbox::MinecraftAuthorizationError>
        source;

    static MicrosoftAuthError of(Kind kind, std::string text = {});
    static MicrosoftAuthError from_http(Kind kind, utils::http::Error error);
    static MicrosoftAuthError from_minecraft(xbox::MinecraftAuthorizationError error);

    std::string message() const;
    std::string debug() const;
    // The HTTP client's error down the chain of causes, if any.
    const utils::http::Error* http_error() const;
    bool operator==(const MicrosoftAuthError&) const = default;
};

}  // namespace auth::providers::microsoft

template <>
struct utils::json::Record<auth::providers::microsoft::MicrosoftAuthProvider> {
    static constexpr std::string_view name = "MicrosoftAuthProvider";
    static constexpr auto fields = std::tuple{};
};
