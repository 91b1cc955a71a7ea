#pragma once

#include <string_view>

// The account services the launcher signs players in with. Each address is a
// scheme, a host and an optional path prefix, without a trailing slash; the
// request paths are appended to it.
namespace build_config::auth_endpoints {

// Microsoft OAuth: the device authorisation and token endpoints.
inline constexpr std::string_view MICROSOFT_OAUTH_URL = "https://login.live.com";
// The launcher's public client id of the live.com device flow.
inline constexpr std::string_view MICROSOFT_CLIENT_ID = "00000000402b5328";

// Xbox Live user authentication and XSTS authorisation.
inline constexpr std::string_view XBOX_USER_AUTH_URL = "https://user.auth.xboxlive.com";
inline constexpr std::string_view XBOX_XSTS_URL = "https://xsts.auth.xboxlive.com";
inline constexpr std::string_view XBOX_RELYING_PARTY = "http://auth.xboxlive.com";
inline constexpr std::string_view GAME_SERVICES_RELYING_PARTY = "rp://api.minecraftservices.com/";

// The game services: login with Xbox and the player's profile.
inline constexpr std::string_view GAME_SERVICES_URL = "https://api.minecraftservices.com";

// Ely.by: authorisation page, token endpoint, success page, account
// information.
inline constexpr std::string_view ELYBY_ACCOUNT_URL = "https://account.ely.by";
// What the game's authlib-injector agent is given for Ely.by accounts.
inline constexpr std::string_view ELYBY_INJECTOR_URL =
    "https://authserver.ely.by/api/authlib-injector/";

// Telegram deep links.
inline constexpr std::string_view TELEGRAM_LINK_URL = "https://t.me";

}  // namespace build_config::auth_endpoints
