#pragma once

// Turns a Microsoft access token into a game services access token: Xbox
// Live user authentication, XSTS authorisation and the game services login,
// three requests made strictly one after another through the caller's
// client. Nothing is kept between calls or stored.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "build_config/auth_endpoints.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/text/json.hpp"

namespace auth::xbox {

// Where the three requests go. The tests point them at a loopback server.
struct XboxEndpoints {
    // The host of this address is also the "SiteName" of the user-token
    // request and part of the Microsoft OAuth scope.
    std::string user_auth_url{build_config::auth_endpoints::XBOX_USER_AUTH_URL};
    std::string xsts_url{build_config::auth_endpoints::XBOX_XSTS_URL};
    std::string game_services_url{build_config::auth_endpoints::GAME_SERVICES_URL};
    std::string xbox_relying_party{build_config::auth_endpoints::XBOX_RELYING_PARTY};
    std::string game_services_relying_party{
        build_config::auth_endpoints::GAME_SERVICES_RELYING_PARTY};

    bool operator==(const XboxEndpoints&) const = default;
};

// The host name of `user_auth_url` ("user.auth.xboxlive.com"); empty when it
// does not parse.
std::string user_auth_host(const XboxEndpoints& endpoints);

// The success answer of the user-token and XSTS requests.
struct XboxLiveAuthenticationResponse {
    std::string token;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> display_claims;
};

// The body of a 401 answer to the XSTS request.
struct XboxLiveAuthenticationResponseError {
    std::string identity;
    std::int64_t xerr = 0;
    std::string message;
    std::string redirect;
};

enum class MinecraftTokenType { Bearer };

// The game services login answer. It holds a token, so it has no text form.
struct MinecraftAuthenticationResponse {
    std::string username;
    std::string access_token;
    MinecraftTokenType token_type = MinecraftTokenType::Bearer;
    std::uint32_t expires_in = 0;
};

struct MinecraftAuthorizationError {
    enum class Kind {
        Http,
        AddToFamily,
        NoXbox,
        MissingClaims,
        // XSTS refusals the player can act on.
        RegionUnavailable,
        AdultVerification,
        Banned,
        // Any other XSTS refusal, named by its code.
        Refused,
    };
    Kind kind = Kind::MissingClaims;
    // Http: the client's error; Refused: the refusal's XErr code.
    std::variant<std::monostate, utils::http::Error, std::int64_t> source;

    static MinecraftAuthorizationError from_http(utils::http::Error error);
    static MinecraftAuthorizationError refused(std::int64_t xerr);

    // Http passes the HTTP client error's message on unchanged.
    std::string message() const;
    // "Http(Error { ... })", "NoXbox", ...
    std::string debug() const;
    const utils::http::Error* http_error() const {
        return std::get_if<utils::http::Error>(&source);
    }
    bool operator==(const MinecraftAuthorizationError&) const = default;
};

// The refusal codes of XSTS that have a meaning of their own.
inline constexpr std::int64_t XERR_ADD_TO_FAMILY = 2148916238;       // 0x8015DC0E
inline constexpr std::int64_t XERR_NO_XBOX = 2148916233;             // 0x8015DC09
inline constexpr std::int64_t XERR_BANNED = 2148916227;              // 0x8015DC03
inline constexpr std::int64_t XERR_REGION_UNAVAILABLE = 2148916235;  // 0x8015DC0B
// Two codes of the same request: prove adulthood before playing.
inline constexpr std::int64_t XERR_ADULT_VERIFICATION = 2148916236;  // 0x8015DC0C
inline constexpr std::int64_t XERR_AGE_VERIFICATION = 2148916237;    // 0x8015DC0D

class MinecraftAuthorizationFlow {
  public:
    explicit MinecraftAuthorizationFlow(utils::http::Client client, XboxEndpoints endpoints = {})
        : client_(std::move(client)), endpoints_(std::move(endpoints)) {}

    utils::runtime::Task<
        std::expected<MinecraftAuthenticationResponse, MinecraftAuthorizationError>>
    exchange_microsoft_token(std::string microsoft_access_token) const;

    // The Xbox user token and the user hash.
    utils::runtime::Task<
        std::expected<std::pair<std::string, std::string>, MinecraftAuthorizationError>>
    xbox_token(std::string microsoft_access_token) const;

    // The XSTS answer; its token is the XSTS token.
    utils::runtime::Task<std::expected<XboxLiveAuthenticationResponse, MinecraftAuthorizationError>>
    xbox_security_token(std::string xbox_user_token) const;

  private:
    // The three steps in turn; the coroutine holds its own copy of the flow,
    // so a temporary flow can start it.
    static utils::runtime::Task<
        std::expected<MinecraftAuthenticationResponse, MinecraftAuthorizationError>>
    exchange(MinecraftAuthorizationFlow flow, std::string microsoft_access_token);

    utils::http::Client client_;
    XboxEndpoints endpoints_;
};

}  // namespace auth::xbox

template <>
struct utils::json::Record<auth::xbox::XboxLiveAuthenticationResponse> {
    using T = auth::xbox::XboxLiveAuthenticationResponse;
    static constexpr std::string_view name = "XboxLiveAuthenticationResponse";
    static constexpr auto fields =
        std::tuple{field("Token", &T::token), field("DisplayClaims", &T::display_claims)};
};

template <>
struct utils::json::Record<auth::xbox::XboxLiveAuthenticationResponseError> {
    using T = auth::xbox::XboxLiveAuthenticationResponseError;
    static constexpr std::string_view name = "XboxLiveAuthenticationResponseError";
    static constexpr auto fields =
        std::tuple{field("Identity", &T::identity), field("XErr", &T::xerr),
                   field("Message", &T::message), field("Redirect", &T::redirect)};
};

template <>
struct utils::json::Enum<auth::xbox::MinecraftTokenType> {
    static constexpr std::array<std::string_view, 1> texts = {"Bearer"};
};

template <>
struct utils::json::Record<auth::xbox::MinecraftAuthenticationResponse> {
    using T = auth::xbox::MinecraftAuthenticationResponse;
    static constexpr std::string_view name = "MinecraftAuthenticationResponse";
    static constexpr auto fields =
        std::tuple{field("username", &T::username), field("access_token", &T::access_token),
                   field("token_type", &T::token_type), field("expires_in", &T::expires_in)};
};
