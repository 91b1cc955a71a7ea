/*
 * Trades a Microsoft access token for a game services token, each step feeding the next. The first
 * answer gives a user token and a user hash; the user token buys the XSTS token, and the hash and
 * the XSTS token together form the login's identity token. A failed step ends the chain and comes
 * back as a MinecraftAuthorizationError, so later requests are not sent. The 401 of the XSTS step
 * is the one status whose body is read for a reason; other failed statuses become Http errors.
 */
#include "auth/xbox.hpp"

#include <fmt/format.h>

#include "auth/http_json.hpp"
#include "auth/player_texts.hpp"
#include "utils/error.hpp"
#include "utils/net/url.hpp"

using utils::runtime::Task;

namespace auth::xbox {

namespace {

using utils::http::Client;
using utils::http::Error;
using utils::http::Request;
using utils::json::Value;
using Result = MinecraftAuthorizationError;

// Leaves `source` empty, so it fits only kinds that carry no data. Http and Refused are built by
// from_http and refused, because message() reads `source` for them.
Result of(Result::Kind kind) {
    Result error;
    error.kind = kind;
    return error;
}

std::unexpected<Result> fail(Result::Kind kind) {
    return std::unexpected(of(kind));
}

std::unexpected<Result> fail_http(Error error) {
    return std::unexpected(Result::from_http(std::move(error)));
}

// Compact JSON of a request body whose keys are inserted in order.
Request post(const std::string& url, const Value& body) {
    // A body that cannot be serialised goes out as an empty object, so callers have no failure to
    // handle here.
    return Request::post_json(url, utils::json::to_string(body).value_or("{}"));
}

Value user_token_body(const XboxEndpoints& endpoints, const std::string& access_token) {
    Value properties = Value::object();
    properties["AuthMethod"] = "RPS";
    properties["SiteName"] = user_auth_host(endpoints);
    // The token goes in without a prefix; quotes and the like are escaped when post() writes the
    // JSON.
    properties["RpsTicket"] = access_token;
    Value body = Value::object();
    body["Properties"] = std::move(properties);
    body["RelyingParty"] = endpoints.xbox_relying_party;
    body["TokenType"] = "JWT";
    return body;
}

Value xsts_body(const XboxEndpoints& endpoints, const std::string& user_token) {
    Value properties = Value::object();
    properties["SandboxId"] = "RETAIL";
    // The service takes a list, even though the flow has a single user token to send.
    properties["UserTokens"] = Value::array({user_token});
    Value body = Value::object();
    body["Properties"] = std::move(properties);
    body["RelyingParty"] = endpoints.game_services_relying_party;
    body["TokenType"] = "JWT";
    return body;
}

// Parameters are taken by value because they live in the coroutine frame: the caller's strings may
// be gone when the task resumes after a request.
Task<std::expected<std::pair<std::string, std::string>, Result>> user_token(
    Client client, XboxEndpoints endpoints, std::string access_token) {
    auto answer = co_await http_json::fetch<XboxLiveAuthenticationResponse>(
        client, post(endpoints.user_auth_url + "/user/authenticate",
                     user_token_body(endpoints, access_token)));
    // Covers failed connections, error statuses and undecodable answers alike. A 401 is no
    // exception here: its XErr is not read, and the result is Http with status 401.
    if (!answer) {
        co_return fail_http(std::move(answer.error()));
    }
    // The user hash: "uhs" of the first "xui" entry; later entries are ignored.
    auto xui = answer->display_claims.find("xui");
    // The empty list must be ruled out before front() is called below, which is undefined on an
    // empty vector.
    if (xui == answer->display_claims.end() || xui->second.empty()) {
        co_return fail(Result::Kind::MissingClaims);
    }
    auto uhs = xui->second.front().find("uhs");
    if (uhs == xui->second.front().end()) {
        co_return fail(Result::Kind::MissingClaims);
    }
    // Moving the token out leaves `uhs` valid, since it points into display_claims, a separate
    // member.
    co_return std::pair{std::move(answer->token), uhs->second};
}

// A refusal names its reason in "XErr"; one that cannot be read has no
// reason we know of.
Task<Result> refusal(utils::http::Response response) {
    auto body = co_await response.text();
    if (!body) {
        // Comes before the mapping, since MissingClaims no longer carries the client's error and a
        // cancellation could not be told from it afterwards.
        co_await utils::http::unwind_if_cancelled(body.error());
        co_return of(Result::Kind::MissingClaims);
    }
    auto error = utils::json::from_str<XboxLiveAuthenticationResponseError>(*body);
    // Decoding is strict: a body without "Redirect", or with "XErr" as a string, ends here even if
    // the code itself would be known.
    if (!error) {
        co_return of(Result::Kind::MissingClaims);
    }
    switch (error->xerr) {
        case XERR_ADD_TO_FAMILY:
            co_return of(Result::Kind::AddToFamily);
        case XERR_NO_XBOX:
            co_return of(Result::Kind::NoXbox);
        case XERR_REGION_UNAVAILABLE:
            co_return of(Result::Kind::RegionUnavailable);
        case XERR_ADULT_VERIFICATION:
        case XERR_AGE_VERIFICATION:
            co_return of(Result::Kind::AdultVerification);
        case XERR_BANNED:
            co_return of(Result::Kind::Banned);
        default:
            // Keeps the code for the message and the log. A code of 0 also lands here, as
            // Refused(0).
            co_return Result::refused(error->xerr);
    }
}

// Sends the request itself instead of using http_json::fetch as the other two steps do, because
// the body of a 401 has to be read before the status is turned into an error.
Task<std::expected<XboxLiveAuthenticationResponse, Result>> security_token(Client client,
                                                                           XboxEndpoints endpoints,
                                                                           std::string user_token) {
    auto request = post(endpoints.xsts_url + "/xsts/authorize", xsts_body(endpoints, user_token));
    auto response = co_await client.send(std::move(request));
    if (!response) {
        co_await utils::http::unwind_if_cancelled(response.error());
        co_return fail_http(std::move(response.error()));
    }
    // Must stay ahead of error_for_status(). A 403 passes this test and becomes an Http error,
    // even if its body has an XErr.
    if (response->status() == 401) {
        auto refused = co_await refusal(std::move(*response));
        co_return std::unexpected(std::move(refused));
    }
    // This gives up `response`; from here on, status, address and body are taken from `checked`.
    auto checked = std::move(*response).error_for_status();
    if (!checked) {
        co_return fail_http(std::move(checked.error()));
    }
    auto body = co_await checked->text();
    if (!body) {
        co_await utils::http::unwind_if_cancelled(body.error());
        co_return fail_http(std::move(body.error()));
    }
    // Packs the body in the form decode() takes, so that a 200 answer that is not JSON is reported
    // as an Http error too.
    utils::http::Answer answer{checked->status(), checked->url(), std::nullopt, std::move(*body)};
    auto decoded = http_json::decode<XboxLiveAuthenticationResponse>(answer);
    if (!decoded) {
        co_return fail_http(std::move(decoded.error()));
    }
    // The claims are not checked: exchange() needs only the token, so empty DisplayClaims are
    // accepted.
    co_return std::move(*decoded);
}

}  // namespace

// Returns a string of its own, as the parsed `url` ends with this function.
std::string user_auth_host(const XboxEndpoints& endpoints) {
    auto url = utils::url::parse(endpoints.user_auth_url);
    if (!url || !url->host()) {
        return {};
    }
    return std::string(*url->host());
}

MinecraftAuthorizationError MinecraftAuthorizationError::from_http(utils::http::Error error) {
    return {Kind::Http, std::move(error)};
}

MinecraftAuthorizationError MinecraftAuthorizationError::refused(std::int64_t xerr) {
    return {Kind::Refused, xerr};
}

// For Http and Refused the value in `source` must match `kind`, which the two factories above
// ensure.
std::string MinecraftAuthorizationError::message() const {
    switch (kind) {
        case Kind::Http:
            return utils::error::carried<utils::http::Error>(source).message();
        case Kind::AddToFamily:
            return std::string(player_texts::XBOX_ADD_TO_FAMILY.en);
        case Kind::NoXbox:
            return std::string(player_texts::XBOX_NO_ACCOUNT.en);
        case Kind::MissingClaims:
            return "missing claims from response";
        case Kind::RegionUnavailable:
            return std::string(player_texts::XBOX_REGION_UNAVAILABLE.en);
        case Kind::AdultVerification:
            return std::string(player_texts::XBOX_ADULT_VERIFICATION.en);
        case Kind::Banned:
            return std::string(player_texts::XBOX_BANNED.en);
        case Kind::Refused:
            // English whatever the interface language: messages go to logs.
            return fmt::vformat(fmt::string_view(player_texts::XBOX_REFUSED.en),
                                fmt::make_format_args(utils::error::carried<std::int64_t>(source)));
    }
    return {};
}

std::string MinecraftAuthorizationError::debug() const {
    switch (kind) {
        case Kind::Http:
            // The null check lets an Http error with no client error attached print as "Http()".
            return "Http(" + (http_error() ? http_error()->debug() : std::string()) + ")";
        case Kind::AddToFamily:
            return "AddToFamily";
        case Kind::NoXbox:
            return "NoXbox";
        case Kind::MissingClaims:
            return "MissingClaims";
        case Kind::RegionUnavailable:
            return "RegionUnavailable";
        case Kind::AdultVerification:
            return "AdultVerification";
        case Kind::Banned:
            return "Banned";
        case Kind::Refused:
            return fmt::format("Refused({})", utils::error::carried<std::int64_t>(source));
    }
    return {};
}

Task<std::expected<MinecraftAuthenticationResponse, MinecraftAuthorizationError>>
MinecraftAuthorizationFlow::exchange_microsoft_token(std::string microsoft_access_token) const {
    return exchange(*this, std::move(microsoft_access_token));
}

// A plain function, not a coroutine: client and endpoints are copied into user_token() during the
// call, so the task does not refer back to this object.
Task<std::expected<std::pair<std::string, std::string>, MinecraftAuthorizationError>>
MinecraftAuthorizationFlow::xbox_token(std::string microsoft_access_token) const {
    return user_token(client_, endpoints_, std::move(microsoft_access_token));
}

Task<std::expected<XboxLiveAuthenticationResponse, MinecraftAuthorizationError>>
MinecraftAuthorizationFlow::xbox_security_token(std::string xbox_user_token) const {
    return security_token(client_, endpoints_, std::move(xbox_user_token));
}

Task<std::expected<MinecraftAuthenticationResponse, MinecraftAuthorizationError>>
MinecraftAuthorizationFlow::exchange(MinecraftAuthorizationFlow flow,
                                     std::string microsoft_access_token) {
    auto user = co_await flow.xbox_token(std::move(microsoft_access_token));
    if (!user) {
        co_return std::unexpected(std::move(user.error()));
    }
    // These names refer into `user`, which stays in the coroutine frame, so the hash is still
    // valid after the next await.
    auto& [xbox_user_token, user_hash] = *user;
    auto xsts = co_await flow.xbox_security_token(xbox_user_token);
    if (!xsts) {
        co_return std::unexpected(std::move(xsts.error()));
    }
    Value body = Value::object();
    // With hash "hash-1" and token "xsts-token" this gives "XBL3.0 x=hash-1;xsts-token". The hash
    // comes from the first step; the one in the XSTS answer is not used.
    body["identityToken"] = fmt::format("XBL3.0 x={};{}", user_hash, xsts->token);
    auto login = co_await http_json::fetch<MinecraftAuthenticationResponse>(
        flow.client_,
        post(flow.endpoints_.game_services_url + "/authentication/login_with_xbox", body));
    if (!login) {
        co_return fail_http(std::move(login.error()));
    }
    co_return std::move(*login);
}

}  // namespace auth::xbox
