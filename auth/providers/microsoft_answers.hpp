/*
 * Pairs plain structs with Record specialisations that tell the JSON reader which key fills which
 * member. The provider's request functions name one of these structs as the type to parse, and its
 * Record supplies the mapping. A new member therefore needs an entry in the matching field list as
 * well.
 */
#pragma once

// The answers of the Microsoft OAuth service and the game services profile,
// as the sign-in reads them.

#include <cstdint>
#include <optional>
#include <string>

#include "utils/text/json.hpp"
#include "utils/text/uuid.hpp"

namespace auth::providers::microsoft::answers {

// ---- answers of the OAuth service ----

// RFC 8628 section 3.2.
struct DeviceAuthorizationResponse {
    // Goes back to the service with every poll, while user_code is what the player sees and what
    // the sign-in link carries.
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::optional<std::string> verification_uri_complete;
    std::uint64_t expires_in = 0;
    // Counted in the settings' interval_unit; when absent, polling starts with 5.
    std::optional<std::uint64_t> interval;
};

// RFC 6749 section 5.1. It holds tokens, so it has no text form.
struct TokenResponse {
    std::string access_token;
    std::string token_type;
    std::optional<std::uint64_t> expires_in;
    // Optional in the answer, yet a first sign-in fails without it; a refresh passes the gap on.
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;
};

// RFC 6749 section 5.2.
struct ErrorResponse {
    // Steers the polling: "authorization_pending" and "slow_down" continue it, other codes end it.
    std::string error;
    std::optional<std::string> error_description;
    std::optional<std::string> error_uri;
};

// The game services profile; "id" comes as 32 bare digits.
struct MinecraftProfileResponse {
    utils::uuid::Uuid id{};
    std::string name;
};

}  // namespace auth::providers::microsoft::answers

namespace utils::json {

template <>
struct Record<auth::providers::microsoft::answers::DeviceAuthorizationResponse> {
    using T = auth::providers::microsoft::answers::DeviceAuthorizationResponse;
    static constexpr std::string_view name = "DeviceAuthorizationResponse";
    // The alias lets the address arrive under "verification_url" as well as "verification_uri".
    static constexpr auto fields = std::tuple{
        field("device_code", &T::device_code),
        field("user_code", &T::user_code),
        field("verification_uri", &T::verification_uri).alias("verification_url"),
        field("verification_uri_complete", &T::verification_uri_complete),
        field("expires_in", &T::expires_in),
        field("interval", &T::interval),
    };
};

template <>
struct Record<auth::providers::microsoft::answers::TokenResponse> {
    using T = auth::providers::microsoft::answers::TokenResponse;
    static constexpr std::string_view name = "StandardTokenResponse";
    static constexpr auto fields = std::tuple{
        field("access_token", &T::access_token),
        field("token_type", &T::token_type),
        field("expires_in", &T::expires_in),
        field("refresh_token", &T::refresh_token),
        field("scope", &T::scope),
    };
};

template <>
struct Record<auth::providers::microsoft::answers::ErrorResponse> {
    using T = auth::providers::microsoft::answers::ErrorResponse;
    static constexpr std::string_view name = "StandardErrorResponse";
    static constexpr auto fields =
        std::tuple{field("error", &T::error), field("error_description", &T::error_description),
                   field("error_uri", &T::error_uri)};
};

template <>
struct Record<auth::providers::microsoft::answers::MinecraftProfileResponse> {
    using T = auth::providers::microsoft::answers::MinecraftProfileResponse;
    static constexpr std::string_view name = "MinecraftProfileResponse";
    // The id has its own codec because it arrives without the hyphens of the usual UUID form.
    static constexpr auto fields =
        std::tuple{field("id", &T::id).with<utils::uuid::AnyFormCodec>(), field("name", &T::name)};
};

}  // namespace utils::json
