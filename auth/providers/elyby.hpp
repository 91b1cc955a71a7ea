#pragma once

// Ely.by accounts: a browser sign-in with the OAuth 2.0 authorisation-code
// grant and a one-shot callback server on the loopback interface, the code
// exchange at the token endpoint, and the player's account information.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "build_config/auth_endpoints.hpp"
#include "utils/async/channel.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/text/json.hpp"

namespace auth::providers::elyby {

// "Vantor Launcher": the application name shown when a description gives
// none.
std::string elyby_default_launcher_name();

// The "ely.by" provider description: the OAuth client credentials of the
// Ely.by application and the name the success page shows.
struct ElyByAuthProvider {
    std::string client_id;
    std::string client_secret;
    std::string launcher_name = elyby_default_launcher_name();

    bool operator==(const ElyByAuthProvider&) const = default;
};

struct ElyBySettings {
    // Authorisation page, token endpoint, success page and account
    // information.
    std::string account_url{build_config::auth_endpoints::ELYBY_ACCOUNT_URL};
    std::string injector_url{build_config::auth_endpoints::ELYBY_INJECTOR_URL};
    // How long the sign-in waits for the browser's callback, counted from the
    // prompt or from the last refused code.
    std::chrono::milliseconds callback_wait = std::chrono::seconds(120);

    bool operator==(const ElyBySettings&) const = default;
};

struct ExchangeCodeError {
    enum class Kind { InvalidCode, InvalidTokenType, MissingAccessToken, Http };
    Kind kind = Kind::Http;
    // Http: the client's error.
    std::variant<std::monostate, utils::http::Error> source;

    std::string message() const;
    std::string debug() const;
    const utils::http::Error* http_error() const {
        return std::get_if<utils::http::Error>(&source);
    }
    bool operator==(const ExchangeCodeError&) const = default;
};

struct HandleRequestError {
    enum class Kind { MissingQueryString, UrlEncoded, ExchangeCode, Http };
    Kind kind = Kind::MissingQueryString;
    // UrlEncoded: "missing field `code`" or "duplicate field `code`"; Http:
    // what kept the response from being built; ExchangeCode: the exchange's
    // error.
    std::variant<std::monostate, std::string, ExchangeCodeError> source;

    std::string message() const;
    std::string debug() const;
    // The HTTP client's error of the exchange, if any.
    const utils::http::Error* http_error() const;
    bool operator==(const HandleRequestError&) const = default;
};

// A failure of the local callback server while it served a connection: the
// handler failed ("error from user's Service", with the handler's error as
// its cause), or the request could not be read.
struct CallbackServerError {
    enum class Kind { Read, Handler };
    Kind kind = Kind::Read;
    // Read: the system's message; Handler: the handler's error.
    std::variant<std::string, HandleRequestError> source;

    std::string message() const;
    std::string debug() const;
    const HandleRequestError* handler() const { return std::get_if<HandleRequestError>(&source); }
    bool operator==(const CallbackServerError&) const = default;
};

struct ElyByAuthError {
    enum class Kind {
        RequestChannelClosed,
        AuthTimeout,
        BindListener,
        LocalAddr,
        AcceptConnection,
        CallbackServer,
        HandleRequest,
        ExchangeCode,
        Http,
    };
    Kind kind = Kind::RequestChannelClosed;
    // BindListener, LocalAddr, AcceptConnection: the system's message; the
    // other kinds that carry something: their lower error.
    std::variant<std::monostate, std::string, CallbackServerError, HandleRequestError,
                 ExchangeCodeError, utils::http::Error>
        source;

    static ElyByAuthError of(Kind kind);
    std::string message() const;
    std::string debug() const;
    // The HTTP client's error down the chain of causes, if any.
    const utils::http::Error* http_error() const;
    bool operator==(const ElyByAuthError&) const = default;
};

// What the callback handler hands to the waiting sign-in.
struct TokenResult {
    struct Token {
        std::string access_token;
        bool operator==(const Token&) const = default;
    };
    struct InvalidCode {
        bool operator==(const InvalidCode&) const = default;
    };
    struct Error {
        ElyByAuthError error;
        bool operator==(const Error&) const = default;
    };
    std::variant<Token, InvalidCode, Error> value;
    bool operator==(const TokenResult&) const = default;
};

// Trades an authorisation code for an access token at the token endpoint.
utils::runtime::Task<std::expected<std::string, ExchangeCodeError>> exchange_code(
    utils::http::Client client, std::string token_url, std::string client_id,
    std::string client_secret, std::string redirect_uri, std::string code);

// The answer the callback server sends back to the browser.
struct CallbackResponse {
    unsigned status = 200;
    std::optional<std::string> location;
    std::string body;
    bool operator==(const CallbackResponse&) const = default;
};

// Everything one callback request is handled with.
struct CallbackContext {
    ElyByAuthProvider provider;
    ElyBySettings settings;
    std::string redirect_uri;
    // The random value the authorisation link carried; only a callback
    // bearing it is this sign-in's.
    std::string state;
    utils::http::Client client;
};

// Handles one request to the callback server, given its target (path and
// query). A request that is not this sign-in's callback (no query, or no
// matching "state": a page icon, a stray local request) is answered 404 and
// sends nothing. A callback reads its "code", exchanges it and sends exactly
// one outcome before the response is returned.
utils::runtime::Task<std::expected<CallbackResponse, HandleRequestError>> handle_request(
    const CallbackContext& context, std::string target,
    utils::channel::Sender<TokenResult> results);

}  // namespace auth::providers::elyby

template <>
struct utils::json::Record<auth::providers::elyby::ElyByAuthProvider> {
    using T = auth::providers::elyby::ElyByAuthProvider;
    static constexpr std::string_view name = "ElyByAuthProvider";
    static constexpr auto fields =
        std::tuple{field("client_id", &T::client_id), field("client_secret", &T::client_secret),
                   field("launcher_name", &T::launcher_name)
                       .or_default(&auth::providers::elyby::elyby_default_launcher_name)};
};
