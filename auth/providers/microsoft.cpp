/*
 * Signs a player in with a Microsoft account and turns the result into a token for the game
 * services. On sign-in, a device code is requested, the link is opened and shown, and the token
 * endpoint is polled until it answers; the Microsoft access token is then exchanged for a game
 * token. A refresh swaps the stored refresh token for new Microsoft tokens and repeats that last
 * exchange. The tokens handed back are therefore mixed: the access token belongs to the game
 * services, the refresh token to Microsoft. OAuth failures are first gathered as OAuthFailure and
 * reach callers as MicrosoftAuthError inside AuthProviderError.
 */
#include "auth/providers/microsoft.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <chrono>

#include "auth/flow.hpp"
#include "auth/http_json.hpp"
#include "auth/player_texts.hpp"
#include "auth/providers/base.hpp"
#include "auth/providers/microsoft_answers.hpp"
#include "utils/error.hpp"
#include "utils/net/url.hpp"

using auth::providers::microsoft::MicrosoftAuthProvider;
using utils::runtime::Task;

namespace auth::providers::microsoft {

namespace {

using utils::http::Client;
using Kind = MicrosoftAuthError::Kind;
using Clock = std::chrono::steady_clock;
using answers::DeviceAuthorizationResponse;
using answers::ErrorResponse;
using answers::MinecraftProfileResponse;
using answers::TokenResponse;

// ---- the OAuth client ----

struct OAuthClient {
    std::string client_id;
    utils::url::Url token_url;
    // The device authorisation goes to the authorisation endpoint itself.
    utils::url::Url device_authorization_url;
};

// Builds both endpoints from the one configured base by plain concatenation, so the base is
// expected without a trailing slash. Both are parsed before either is checked; if both fail, the
// authorisation endpoint's message is the one reported.
std::expected<OAuthClient, MicrosoftAuthError> get_oauth_client(const MicrosoftSettings& settings) {
    auto authorization = utils::url::parse(settings.oauth_url + "/oauth20_connect.srf");
    auto token = utils::url::parse(settings.oauth_url + "/oauth20_token.srf");
    if (!authorization) {
        return std::unexpected(MicrosoftAuthError::of(
            Kind::OAuthUrlParse, std::string(authorization.error().message())));
    }
    if (!token) {
        return std::unexpected(
            MicrosoftAuthError::of(Kind::OAuthUrlParse, std::string(token.error().message())));
    }
    return OAuthClient{settings.client_id, *token, *authorization};
}

// OAuth requests use a client made here, not the one the provider's callers pass in. With
// redirects off, a 302 reaches oauth_request as a status other than 200 and takes the error path
// there.
std::expected<Client, MicrosoftAuthError> oauth_http_client() {
    utils::http::ClientOptions options;
    // A redirect answer is the final answer.
    options.follow_redirects = false;
    auto client = Client::create(options);
    if (!client) {
        return std::unexpected(
            MicrosoftAuthError::from_http(Kind::OAuthHttpClient, client.error()));
    }
    return std::move(*client);
}

// How an OAuth request failed; its message is the client's text.
struct OAuthFailure {
    enum class Kind {
        Request,  // the request could not be sent or got no answer
        Parse,    // the answer could not be read
        Server,   // an error answer
        // The client's other complaints.
        Prepare,             // the request could not be built
        EmptyErrorResponse,  // an error status with no body
        EmptyResponse,       // a success with no body
        ContentType,         // a body that is not JSON
    };
    // Decides which alternative source must hold, because message() reads source by kind. Set the
    // two together: Server with ErrorResponse, Prepare with the client's error, ContentType with a
    // string, and the others with nothing.
    Kind kind;
    // Server: the error answer; Prepare: the client's error; ContentType:
    // the answer's type.
    std::variant<std::monostate, ErrorResponse, utils::http::Error, std::string> source;

    std::string message() const;
    // The "error" code of an error answer.
    std::optional<std::string> error_code() const {
        // Empty for every failure except an error answer. poll_token and get_ms_token compare the
        // result with fixed codes, and an empty optional equals none of them.
        const auto* answer = std::get_if<ErrorResponse>(&source);
        return answer != nullptr ? std::optional(answer->error) : std::nullopt;
    }
};

std::string OAuthFailure::message() const {
    using utils::error::carried;
    using utils::error::with_cause;
    switch (kind) {
        case Kind::Request:
            return "Request failed";
        case Kind::Parse:
            return "Failed to parse server response";
        case Kind::Server: {
            // The optional parts are added only when the answer has them: error "invalid_grant"
            // with description "expired" and no address gives "Server returned error response:
            // invalid_grant: expired".
            const auto& e = carried<ErrorResponse>(source);
            std::string text = "Server returned error response: " + e.error;
            if (e.error_description) {
                text += ": " + *e.error_description;
            }
            if (e.error_uri) {
                text += " (see " + *e.error_uri + ")";
            }
            return text;
        }
        case Kind::Prepare:
            return with_cause("Other error",
                              with_cause("failed to prepare request",
                                         carried<utils::http::Error>(source).message()));
        case Kind::EmptyErrorResponse:
            return "Other error: server returned empty error response";
        case Kind::EmptyResponse:
            return "Other error: server returned empty response body";
        case Kind::ContentType:
            return "Other error: unexpected response Content-Type: \"" +
                   carried<std::string>(source) + "\", should be `application/json`";
    }
    // Reached only if kind holds a value outside the enumerators, since each case above returns.
    return {};
}

// For the kinds that carry no source. Server, Prepare and ContentType need their source for
// message(), so they are built in full where they occur.
std::unexpected<OAuthFailure> oauth_failure(OAuthFailure::Kind kind) {
    return std::unexpected(OAuthFailure{kind, {}});
}

// Posts a form to an OAuth endpoint and reads the answer as T.
template <class T>
Task<std::expected<T, OAuthFailure>> oauth_request(
    Client client, utils::url::Url endpoint,
    std::vector<std::pair<std::string, std::string>> fields) {
    // The parameters are taken by value so that the coroutine's own frame holds them across the
    // wait, whatever becomes of the caller's variables. T is named by the caller, as nothing in
    // the arguments lets it be deduced.
    auto request = utils::http::Request::post_form(endpoint.as_str(), fields);
    request.accept("application/json");
    auto answer = co_await utils::http::fetch_answer(client, std::move(request), false);
    using Kind = OAuthFailure::Kind;
    if (!answer) {
        // A request that could not be built keeps the client's error for the message. Other client
        // errors are reduced to Request, whose text gives no cause.
        if (answer.error().kind == utils::http::Error::Kind::Builder) {
            co_return std::unexpected(OAuthFailure{Kind::Prepare, std::move(answer.error())});
        }
        co_return oauth_failure(Kind::Request);
    }
    // Exactly 200 counts as success. Any other status, 204 and redirects included, is read as an
    // error: with no body it becomes EmptyErrorResponse, with a body that is not an error record
    // it becomes Parse.
    if (answer->status != 200) {
        if (answer->body.empty()) {
            co_return oauth_failure(Kind::EmptyErrorResponse);
        }
        auto error = utils::json::from_str<ErrorResponse>(answer->body);
        if (!error) {
            co_return oauth_failure(Kind::Parse);
        }
        co_return std::unexpected(OAuthFailure{Kind::Server, std::move(*error)});
    }
    // Checked ahead of the content type, so an empty answer is reported as empty even when its
    // type is wrong too.
    if (answer->body.empty()) {
        co_return oauth_failure(Kind::EmptyResponse);
    }
    // An answer without a content type is let through to the parser. The comparison ignores case
    // and looks at the beginning only, so "Application/JSON; charset=utf-8" passes while
    // "text/html" is refused.
    if (answer->content_type &&
        !boost::algorithm::istarts_with(*answer->content_type, "application/json")) {
        co_return std::unexpected(OAuthFailure{Kind::ContentType, *answer->content_type});
    }
    auto value = utils::json::from_str<T>(answer->body);
    if (!value) {
        co_return oauth_failure(Kind::Parse);
    }
    co_return std::move(*value);
}

// The link the player opens: the verification address with the user code
// added as "otc".
std::expected<std::string, MicrosoftAuthError> sign_in_link(const std::string& verification_uri,
                                                            const std::string& user_code) {
    // The address comes from the service's answer, so a parse failure here is reported as
    // VerificationUrl, apart from the OAuthUrlParse of the configured endpoints.
    auto url = utils::url::parse(verification_uri);
    if (!url) {
        return std::unexpected(
            MicrosoftAuthError::of(Kind::VerificationUrl, std::string(url.error().message())));
    }
    const std::pair<std::string, std::string> otc[] = {{"otc", user_code}};
    url->append_query_pairs(otc);
    return url->as_str();
}

// Polls the token endpoint until the player has approved, declined, or the
// polling limit has passed.
Task<std::expected<TokenResponse, OAuthFailure>> poll_token(Client client, OAuthClient oauth,
                                                            MicrosoftSettings settings,
                                                            std::string device_code,
                                                            std::optional<std::uint64_t> interval) {
    // A steady clock keeps the limit independent of changes to the system time. The limit is
    // tested only before a request, so a sleep or a request already under way can end after it.
    const auto deadline = Clock::now() + settings.polling_limit;
    // Without an interval in the answer the wait is 5 units, which is 5 seconds at the default
    // unit of 1 second.
    auto wait = settings.interval_unit * static_cast<std::int64_t>(interval.value_or(5));
    for (;;) {
        if (Clock::now() > deadline) {
            // Running out of time is dressed as the service's own "expired_token" answer.
            // get_ms_token then needs a single test to turn both the local limit and the service's
            // expiry into AuthTimeout.
            co_return std::unexpected(
                OAuthFailure{OAuthFailure::Kind::Server, ErrorResponse{"expired_token", {}, {}}});
        }
        // Built anew for each round because the list is moved into the request. The first request
        // goes out at once, before any sleep.
        std::vector<std::pair<std::string, std::string>> fields = {
            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
            {"device_code", device_code},
            {"client_id", oauth.client_id}};
        auto answer =
            co_await oauth_request<TokenResponse>(client, oauth.token_url, std::move(fields));
        if (answer) {
            co_return std::move(*answer);
        }
        // Two codes keep the loop going. A failure that is not an error answer has no code,
        // differs from "authorization_pending" and so ends the polling, as does a refusal by the
        // player.
        const auto code = answer.error().error_code();
        if (code == "slow_down") {
            // The longer wait stays for the rest of the polling: starting from 5 units, one
            // "slow_down" makes it 10 and a second makes it 15. The sleep below already uses the
            // new value.
            wait += settings.interval_unit * 5;
        } else if (code != "authorization_pending") {
            co_return std::unexpected(std::move(answer.error()));
        }
        co_await utils::runtime::sleep_for(wait);
    }
}

// Runs the device sign-in up to the Microsoft tokens. Endpoints and client are set up first, so a
// bad configuration fails before a request is sent. The refresh token may be empty in the result;
// authenticate checks for it.
Task<std::expected<AuthTokens, MicrosoftAuthError>> get_ms_token(
    MicrosoftSettings settings, std::shared_ptr<utils::opener::Opener> opener,
    std::shared_ptr<flow::AuthMessageProvider> prompt) {
    auto oauth = get_oauth_client(settings);
    if (!oauth) {
        co_return std::unexpected(std::move(oauth.error()));
    }
    auto device_client = oauth_http_client();
    if (!device_client) {
        co_return std::unexpected(std::move(device_client.error()));
    }
    std::vector<std::pair<std::string, std::string>> fields = {{"scope", oauth_scope(settings)},
                                                               {"client_id", oauth->client_id},
                                                               {"response_type", "device_code"}};
    auto device = co_await oauth_request<DeviceAuthorizationResponse>(
        *device_client, oauth->device_authorization_url, std::move(fields));
    if (!device) {
        co_return std::unexpected(
            MicrosoftAuthError::of(Kind::DeviceCodeRequest, device.error().message()));
    }
    auto link = sign_in_link(device->verification_uri, device->user_code);
    if (!link) {
        co_return std::unexpected(std::move(link.error()));
    }
    // A browser that cannot be opened is no failure: the prompt has the link.
    (void)opener->open_url(*link);
    // Must come before the polling: poll_token waits for the player to act, and the player needs
    // the link and code for that.
    flow::AuthMessage message{flow::AuthMessage::LinkCode{*link, device->user_code}};
    co_await prompt->set_message(std::move(message));

    auto poll_client = oauth_http_client();
    if (!poll_client) {
        co_return std::unexpected(std::move(poll_client.error()));
    }
    auto token =
        co_await poll_token(*poll_client, *oauth, settings, device->device_code, device->interval);
    if (!token) {
        // Tested before the failure is flattened to text, because the code cannot be read back
        // from the TokenExchange error.
        if (token.error().error_code() == "expired_token") {
            co_return std::unexpected(MicrosoftAuthError::of(Kind::AuthTimeout));
        }
        co_return std::unexpected(
            MicrosoftAuthError::of(Kind::TokenExchange, token.error().message()));
    }
    co_return AuthTokens{std::move(token->access_token), std::move(token->refresh_token)};
}

// The game services token for a Microsoft access token.
Task<std::expected<std::string, MicrosoftAuthError>> game_token(Client client,
                                                                xbox::XboxEndpoints endpoints,
                                                                std::string access_token) {
    // The flow object lives in this coroutine's frame and so outlasts the exchange awaited on it.
    // Of the answer, only the access token is passed on.
    xbox::MinecraftAuthorizationFlow flow(std::move(client), std::move(endpoints));
    auto answer = co_await flow.exchange_microsoft_token(std::move(access_token));
    if (!answer) {
        co_return std::unexpected(MicrosoftAuthError::from_minecraft(std::move(answer.error())));
    }
    co_return std::move(answer->access_token);
}

std::unexpected<AuthProviderError> wrap(MicrosoftAuthError error) {
    return std::unexpected(AuthProviderError{std::move(error)});
}

// Its methods are coroutines that read settings_ through this, also after a wait, so the provider
// has to outlive every task it returned.
class MicrosoftProvider final : public AuthProvider {
  public:
    MicrosoftProvider(MicrosoftSettings settings, std::shared_ptr<utils::opener::Opener> opener)
        : settings_(std::move(settings)), opener_(std::move(opener)) {}

    Task<std::expected<AuthTokens, AuthProviderError>> authenticate(
        Client client, std::shared_ptr<flow::AuthMessageProvider> prompt) override {
        auto ms = co_await get_ms_token(settings_, opener_, prompt);
        if (!ms) {
            co_return wrap(std::move(ms.error()));
        }
        // The link and code have served their purpose once Microsoft's tokens are here, so the
        // message is taken down before the game exchange starts.
        co_await prompt->clear();
        auto game = co_await game_token(std::move(client), settings_.xbox, ms->access_token);
        if (!game) {
            co_return wrap(std::move(game.error()));
        }
        // Comes after the exchange, so a failed exchange is reported in preference to a missing
        // refresh token.
        if (!ms->refresh_token) {
            co_return wrap(MicrosoftAuthError::of(Kind::MissingRefreshToken));
        }
        co_return AuthTokens{std::move(*game), std::move(ms->refresh_token)};
    }

    // Yields new tokens or an error, and does not use the empty optional that the return type
    // allows. The caller's client serves the game exchange; the OAuth request goes through one
    // without redirects.
    Task<std::expected<std::optional<AuthTokens>, AuthProviderError>> refresh(
        Client client, std::string refresh_token) override {
        auto oauth = get_oauth_client(settings_);
        if (!oauth) {
            co_return wrap(std::move(oauth.error()));
        }
        auto refresh_client = oauth_http_client();
        if (!refresh_client) {
            co_return wrap(std::move(refresh_client.error()));
        }
        std::vector<std::pair<std::string, std::string>> fields = {
            {"grant_type", "refresh_token"},
            {"refresh_token", std::move(refresh_token)},
            {"scope", oauth_scope(settings_)},
            {"client_id", oauth->client_id}};
        auto token = co_await oauth_request<TokenResponse>(*refresh_client, oauth->token_url,
                                                           std::move(fields));
        if (!token) {
            co_return wrap(MicrosoftAuthError::of(Kind::TokenExchange, token.error().message()));
        }
        auto game = co_await game_token(std::move(client), settings_.xbox, token->access_token);
        if (!game) {
            co_return wrap(std::move(game.error()));
        }
        // Unlike in authenticate, an answer without a refresh token is not an error here: the
        // field is simply empty in the result.
        co_return AuthTokens{std::move(*game), std::move(token->refresh_token)};
    }

    Task<std::expected<user_info::UserInfo, AuthProviderError>> get_user_info(
        Client client, std::string access_token) override {
        // Expects the game services token that authenticate and refresh return as access token,
        // not Microsoft's own.
        auto request =
            utils::http::Request::get(settings_.xbox.game_services_url + "/minecraft/profile");
        request.header("Authorization", "Bearer " + access_token);
        auto profile = co_await http_json::fetch<MinecraftProfileResponse>(std::move(client),
                                                                           std::move(request));
        if (!profile) {
            // Not a rejected token: signing in again would find no profile either.
            if (profile.error().is_status() && profile.error().status() == 404) {
                co_return wrap(MicrosoftAuthError::of(Kind::NoGameProfile));
            }
            // Keeps the client's error whole, so callers can still reach the status, such as 401,
            // through http_error().
            co_return wrap(MicrosoftAuthError::from_http(Kind::Http, std::move(profile.error())));
        }
        co_return user_info::UserInfo{profile->id, std::move(profile->name)};
    }

    std::optional<std::string> get_injector_url() const override { return std::nullopt; }

  private:
    MicrosoftSettings settings_;
    std::shared_ptr<utils::opener::Opener> opener_;
};

}  // namespace

// Shared by the device code request and the refresh, so that both ask for the same scope. The host
// is taken from the Xbox settings and changes with them.
std::string oauth_scope(const MicrosoftSettings& settings) {
    return "service::" + xbox::user_auth_host(settings.xbox) + "::MBI_SSL";
}

namespace {

// The rows name no enumerator, so their order must be that of MicrosoftAuthError::Kind:
// TokenExchange has value 4 and stands at index 4. A new kind needs its row at the matching place
// and a larger array size.
constexpr std::array<utils::error::KindText, 10> KINDS = {{
    {"AuthTimeout", "authentication timed out"},
    {"OAuthUrlParse", "OAuth setup failed"},
    {"OAuthHttpClient", "OAuth HTTP client setup failed"},
    {"DeviceCodeRequest", "OAuth device code request failed"},
    {"TokenExchange", "OAuth token exchange failed"},
    {"VerificationUrl", "failed to build verification URL"},
    {"MissingRefreshToken", "microsoft token response did not include refresh token"},
    {"MinecraftAuth", "minecraft token exchange failed"},
    {"Http", "network request failed while fetching Minecraft profile"},
    {"NoGameProfile", player_texts::NO_GAME_PROFILE.en},
}};

// The kinds whose text stands alone.
bool carries_nothing(MicrosoftAuthError::Kind kind) {
    // A kind created without a source belongs in this list, since message() and debug() pass the
    // negated result on with the source.
    return kind == Kind::AuthTimeout || kind == Kind::MissingRefreshToken ||
           kind == Kind::NoGameProfile;
}

}  // namespace

MicrosoftAuthError MicrosoftAuthError::of(Kind kind, std::string text) {
    MicrosoftAuthError e;
    e.kind = kind;
    // Empty text leaves source at monostate instead of an empty string, so of(kind) and of(kind,
    // "") compare equal.
    if (!text.empty()) {
        e.source = std::move(text);
    }
    return e;
}

MicrosoftAuthError MicrosoftAuthError::from_http(Kind kind, utils::http::Error error) {
    MicrosoftAuthError e;
    e.kind = kind;
    e.source = std::move(error);
    return e;
}

MicrosoftAuthError MicrosoftAuthError::from_minecraft(xbox::MinecraftAuthorizationError error) {
    MicrosoftAuthError e;
    e.kind = Kind::MinecraftAuth;
    e.source = std::move(error);
    return e;
}

std::string MicrosoftAuthError::message() const {
    return utils::error::kind_message(KINDS, kind, !carries_nothing(kind), source);
}

std::string MicrosoftAuthError::debug() const {
    return utils::error::kind_debug(KINDS, kind, !carries_nothing(kind), source);
}

// Looks in source directly, then inside a Minecraft exchange error. TokenExchange and
// DeviceCodeRequest hold text alone and give null, even when the network was the cause. A pointer
// to this object's own source is valid only while the error lives and is unchanged.
const utils::http::Error* MicrosoftAuthError::http_error() const {
    if (const auto* http = std::get_if<utils::http::Error>(&source)) {
        return http;
    }
    const auto* minecraft = std::get_if<xbox::MinecraftAuthorizationError>(&source);
    return minecraft != nullptr ? minecraft->http_error() : nullptr;
}

}  // namespace auth::providers::microsoft

namespace auth::providers {

// The first argument carries no data and serves to select this overload by type. The settings and
// the opener come from the options.
std::unique_ptr<AuthProvider> detail::make_provider(const MicrosoftAuthProvider&,
                                                    const ProviderOptions& options) {
    return std::make_unique<microsoft::MicrosoftProvider>(options.microsoft, options.opener);
}

}  // namespace auth::providers
