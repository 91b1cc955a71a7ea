/*
 * Signs a player in to Ely.by with the OAuth code flow, using a short-lived HTTP server on the
 * loopback address. Authentication opens the listener, builds a link holding its port and a random
 * state, shows that link, then serves one connection at a time. A matching callback has its code
 * exchanged for an access token, and the outcome travels back to the waiting loop over a channel
 * made for that connection. Requests without the right state are answered and ignored; a refused
 * code restarts the wait. Failures nest from exchange to handler to server to provider error, so
 * an HTTP cause can be found again.
 */
#include "auth/providers/elyby.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <ctime>

#include "auth/flow.hpp"
#include "auth/http_json.hpp"
#include "auth/providers/base.hpp"
#include "build_config/build_config.hpp"
#include "utils/error.hpp"
#include "utils/net/url.hpp"
#include "utils/text/text.hpp"
#include "utils/text/uuid.hpp"

using auth::providers::elyby::ElyByAuthProvider;
using utils::runtime::Task;

namespace auth::providers::elyby {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace asio::experimental::awaitable_operators;
using utils::http::Client;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// ---- the callback query ----

// application/x-www-form-urlencoded parsing: "+" is a space, %XX escapes
// decoded (malformed ones kept), bytes read as UTF-8.
std::string form_decode(std::string_view text) {
    // Plus signs must be replaced before percent decoding, otherwise an escaped plus would turn
    // into a space. "a+b%2Bc" becomes "a b%2Bc" here and "a b+c" after decoding.
    std::string plus_as_space(text);
    for (auto& c : plus_as_space) {
        if (c == '+') {
            c = ' ';
        }
    }
    return utils::text::lossy_utf8(utils::url::percent_decode(plus_as_space));
}

// Keeps pairs in query order, repeats included, which lets read_query notice duplicates. Only the
// first "=" splits a pair: "a=1=2&&b" gives a with "1=2" and b with an empty value, and the empty
// item is skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto item = query.substr(0, amp);
        // The last item needs its own branch: npos + 1 wraps to 0, so substr would return the
        // whole query again and the loop would never end.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty()) {
            continue;
        }
        auto eq = item.find('=');
        pairs.emplace_back(form_decode(item.substr(0, eq)), eq == std::string_view::npos
                                                                ? std::string()
                                                                : form_decode(item.substr(eq + 1)));
    }
    return pairs;
}

struct CallbackQuery {
    std::string code;
};

// What a request to the callback server is.
struct ReadQuery {
    bool ours = false;  // carries this sign-in's "state"
    // handle_request looks at this only after the state check, so an error in a stranger's query
    // goes no further.
    std::expected<CallbackQuery, HandleRequestError> query;
};

// Works out ownership and code separately. A faulty query still reports whether its state matched,
// so the caller can tell a broken callback of this sign-in from an unrelated request.
ReadQuery read_query(std::string_view target, std::string_view expected_state) {
    auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        return {false, std::unexpected(
                           HandleRequestError{HandleRequestError::Kind::MissingQueryString, {}})};
    }
    std::optional<std::string> code;
    bool duplicate_code = false;
    std::size_t states = 0;
    bool state_matches = false;
    for (auto& [name, value] : form_pairs(target.substr(mark + 1))) {
        if (name == "code") {
            // The later value overwrites the earlier one, but a repeated code is refused below, so
            // neither is used.
            duplicate_code = duplicate_code || code.has_value();
            code = std::move(value);
        } else if (name == "state") {
            ++states;
            // Holds the result for the last state seen, which is why the count is needed too: a
            // query with two states is not ours even if one of them matches.
            state_matches = value == expected_state;
        }
    }
    const bool ours = states == 1 && state_matches;
    if (duplicate_code) {
        return {ours, std::unexpected(HandleRequestError{HandleRequestError::Kind::UrlEncoded,
                                                         "duplicate field `code`"})};
    }
    if (!code) {
        return {ours, std::unexpected(HandleRequestError{HandleRequestError::Kind::UrlEncoded,
                                                         "missing field `code`"})};
    }
    return {ours, CallbackQuery{std::move(*code)}};
}

}  // namespace

std::string elyby_default_launcher_name() {
    return std::string(build_config::DISPLAY_NAME);
}

// ---- errors ----

namespace {

constexpr std::array<utils::error::KindText, 4> EXCHANGE_KINDS = {{
    {"InvalidCode", "invalid code"},
    {"InvalidTokenType", "invalid token type"},
    {"MissingAccessToken", "missing access token"},
    {"Http", "network request failed while exchanging Ely.by code"},
}};

// MissingQueryString is the one row with no cause to append; message() and debug() below rely on
// that.
constexpr std::array<utils::error::KindText, 4> HANDLE_KINDS = {{
    {"MissingQueryString", "missing query string"},
    {"UrlEncoded", "failed to parse auth callback query"},
    {"ExchangeCode", "failed to exchange Ely.by auth code"},
    {"Http", "failed to build callback response"},
}};

// Http here stands for the profile request. A network failure during the code exchange is reported
// as ExchangeCode instead, with the HTTP error one level deeper.
constexpr std::array<utils::error::KindText, 9> ELYBY_KINDS = {{
    {"RequestChannelClosed", "request channel closed unexpectedly"},
    {"AuthTimeout", "authentication timed out"},
    {"BindListener", "failed to bind local callback server"},
    {"LocalAddr", "failed to read local callback listener address"},
    {"AcceptConnection", "failed to accept callback connection"},
    {"CallbackServer", "callback server failed"},
    {"HandleRequest", "failed while handling callback request"},
    {"ExchangeCode", "failed to exchange Ely.by auth code"},
    {"Http", "network request failed while fetching Ely.by profile"},
}};

}  // namespace

// Only the Http kind has a source worth printing; the other three are judgements on the answer and
// stand alone.
std::string ExchangeCodeError::message() const {
    return utils::error::kind_message(EXCHANGE_KINDS, kind, kind == Kind::Http, source);
}

std::string ExchangeCodeError::debug() const {
    return utils::error::kind_debug(EXCHANGE_KINDS, kind, kind == Kind::Http, source);
}

std::string HandleRequestError::message() const {
    return utils::error::kind_message(HANDLE_KINDS, kind, kind != Kind::MissingQueryString, source);
}

std::string HandleRequestError::debug() const {
    return utils::error::kind_debug(HANDLE_KINDS, kind, kind != Kind::MissingQueryString, source);
}

// An HTTP error can sit here only inside a failed code exchange. With another alternative held,
// get_if gives null and so does this.
const utils::http::Error* HandleRequestError::http_error() const {
    const auto* exchange = std::get_if<ExchangeCodeError>(&source);
    return exchange != nullptr ? exchange->http_error() : nullptr;
}

// A handler failure yields a fixed text, and its details appear only in debug(). For other kinds
// the source holds the text itself.
std::string CallbackServerError::message() const {
    return kind == Kind::Handler ? "error from user's Service"
                                 : utils::error::carried<std::string>(source);
}

std::string CallbackServerError::debug() const {
    const std::string text = message();
    return fmt::format("CallbackServerError {{ message: {}{} }}", utils::json::quoted(text),
                       handler() != nullptr ? ", cause: " + handler()->debug() : std::string());
}

// Sets the kind alone and leaves the source at its default. Callers whose kind carries a cause
// must assign the source afterwards.
ElyByAuthError ElyByAuthError::of(Kind kind) {
    ElyByAuthError error;
    error.kind = kind;
    return error;
}

// A closed channel and a timeout have no underlying cause, so the source is left out for these
// two.
std::string ElyByAuthError::message() const {
    return utils::error::kind_message(
        ELYBY_KINDS, kind, kind != Kind::RequestChannelClosed && kind != Kind::AuthTimeout, source);
}

std::string ElyByAuthError::debug() const {
    return utils::error::kind_debug(
        ELYBY_KINDS, kind, kind != Kind::RequestChannelClosed && kind != Kind::AuthTimeout, source);
}

// Follows whichever alternative is held down to the HTTP error. The longest chain runs from the
// server error through its handler error to the exchange error; a plain I/O failure, held as text,
// ends in null.
const utils::http::Error* ElyByAuthError::http_error() const {
    if (const auto* http = std::get_if<utils::http::Error>(&source)) {
        return http;
    }
    if (const auto* exchange = std::get_if<ExchangeCodeError>(&source)) {
        return exchange->http_error();
    }
    if (const auto* handle = std::get_if<HandleRequestError>(&source)) {
        return handle->http_error();
    }
    const auto* server = std::get_if<CallbackServerError>(&source);
    return server != nullptr && server->handler() != nullptr ? server->handler()->http_error()
                                                             : nullptr;
}

// ---- the code exchange and the callback handler ----

Task<std::expected<std::string, ExchangeCodeError>> exchange_code(
    utils::http::Client client, std::string token_url, std::string client_id,
    std::string client_secret, std::string redirect_uri, std::string code) {
    // OAuth requires the redirect address to equal the one in the authorization link. Both come
    // from the same CallbackContext, so they agree.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"client_id", std::move(client_id)},
        {"client_secret", std::move(client_secret)},
        {"redirect_uri", std::move(redirect_uri)},
        {"grant_type", "authorization_code"},
        {"code", std::move(code)},
    };
    auto request = utils::http::Request::post_form(token_url, fields);
    auto answer = co_await utils::http::fetch_answer(std::move(client), std::move(request), false);
    auto http_failure = [](utils::http::Error e) {
        return std::unexpected(ExchangeCodeError{ExchangeCodeError::Kind::Http, std::move(e)});
    };
    if (!answer) {
        co_return http_failure(std::move(answer.error()));
    }
    // The body is parsed before the status is judged, because a refused code is recognised by the
    // "error" member of a non-200 answer. A body that isn't JSON ends as an Http failure.
    auto value = utils::json::parse_value(answer->body);
    if (!value) {
        co_return http_failure(http_json::decode_error(*answer, value.error()));
    }
    // A value that is not an object has no members.
    auto member = [&](const char* key) -> const utils::json::Value* {
        if (!value->is_object()) {
            return nullptr;
        }
        auto it = value->find(key);
        return it == value->end() ? nullptr : &*it;
    };
    // Compares exactly, including case, so a token type of "bearer" does not match "Bearer". A
    // missing member or one that is not a string counts as no match.
    auto is_text = [&](const char* key, std::string_view text) {
        const auto* m = member(key);
        return m != nullptr && m->is_string() && m->get_ref<const std::string&>() == text;
    };
    // OAuth servers answer "invalid_grant" for a code that has expired, was
    // used already or was revoked: the player can still approve again.
    if (answer->status != 200 &&
        (is_text("error", "invalid_request") || is_text("error", "invalid_grant"))) {
        co_return std::unexpected(ExchangeCodeError{ExchangeCodeError::Kind::InvalidCode, {}});
    }
    // Checked ahead of the token itself, so an answer lacking both reports InvalidTokenType and
    // not MissingAccessToken.
    if (!is_text("token_type", "Bearer")) {
        co_return std::unexpected(ExchangeCodeError{ExchangeCodeError::Kind::InvalidTokenType, {}});
    }
    const auto* token = member("access_token");
    if (token == nullptr || !token->is_string()) {
        co_return std::unexpected(
            ExchangeCodeError{ExchangeCodeError::Kind::MissingAccessToken, {}});
    }
    co_return token->get<std::string>();
}

// Turns one request into a browser response and puts at most one outcome on the channel. A foreign
// request sends nothing, which the waiting loop reads as "keep waiting". The context is held by
// reference across awaits, so it must outlive this task; authenticate keeps it in its own frame.
Task<std::expected<CallbackResponse, HandleRequestError>> handle_request(
    const CallbackContext& context, std::string target,
    utils::channel::Sender<TokenResult> results) {
    auto read = read_query(target, context.state);
    if (!read.ours) {
        // A page icon, a stray local request or a forged callback: not this
        // sign-in's, so it changes nothing.
        co_return CallbackResponse{404, std::nullopt, "Not found"};
    }
    // The state matched but the code is missing or repeated. No response is produced:
    // serve_connection closes the connection and reports a failure, which ends the sign-in.
    if (!read.query) {
        co_return std::unexpected(std::move(read.query.error()));
    }
    auto exchanged = co_await exchange_code(
        context.client, context.settings.account_url + "/api/oauth2/v1/token",
        context.provider.client_id, context.provider.client_secret, context.redirect_uri,
        std::move(read.query->code));
    if (!exchanged) {
        // A refused code is kept apart from other exchange failures because the loop in
        // authenticate survives it and waits for a new approval.
        if (exchanged.error().kind == ExchangeCodeError::Kind::InvalidCode) {
            results.send(TokenResult{TokenResult::InvalidCode{}});
            co_return CallbackResponse{400, std::nullopt, "Invalid code"};
        }
        // The detailed cause goes to the launcher through the channel, while the browser sees only
        // a general message.
        auto error = ElyByAuthError::of(ElyByAuthError::Kind::ExchangeCode);
        error.source = std::move(exchanged.error());
        results.send(TokenResult{TokenResult::Error{std::move(error)}});
        co_return CallbackResponse{500, std::nullopt, "Internal server error"};
    }
    // Encoded, so no launcher name can break the Location header.
    std::string location = context.settings.account_url + "/oauth2/code/success?appName=" +
                           utils::url::encode_component(context.provider.launcher_name);
    // Sent before the response is written, so the sign-in succeeds even if the browser never
    // receives the redirect.
    results.send(TokenResult{TokenResult::Token{std::move(*exchanged)}});
    co_return CallbackResponse{302, std::move(location), {}};
}

namespace {

// ---- the one-shot callback server ----

std::unexpected<AuthProviderError> wrap(ElyByAuthError error) {
    return std::unexpected(AuthProviderError{std::move(error)});
}

// Keeps the error's text, not its code, so later code can show the reason but not branch on it.
ElyByAuthError io_error(ElyByAuthError::Kind kind, const boost::system::error_code& ec) {
    auto error = ElyByAuthError::of(kind);
    error.source = ec.message();
    return error;
}

// Produces the fixed-length form HTTP uses, always in GMT, such as "Thu, 01 Jan 1970 00:00:00
// GMT". That is 29 characters plus the terminator, well within the buffer.
std::string http_date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// How one accepted connection went.
struct Served {
    enum class Kind {
        NoRequest,  // closed before a request arrived
        Request,    // a request was answered (the channel tells whether it was a callback)
        TimedOut,   // the wait's deadline passed while the request was still being read
        Failed,     // the server failed
    };
    Kind kind;
    // Set only with Failed; the other kinds leave it empty.
    std::optional<CallbackServerError> failure;
};

// Reads a single request, has it handled, writes the response and closes. The result tells how the
// connection went, while the sign-in's outcome goes through the channel. The context must stay
// alive until this task ends.
Task<Served> serve_connection(tcp::socket socket, const CallbackContext& context,
                              Clock::time_point deadline,
                              utils::channel::Sender<TokenResult> results) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    // Bounds the memory one local client can claim: 16 KiB of headers and 64 KiB of body. A larger
    // request makes the read fail, and the connection ends as Failed.
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    // Takes the absolute deadline shared with the accept step, so reading gets only what is left.
    // With a 60 second wait and a connection after 50, the request has 10 seconds to arrive.
    asio::steady_timer timer(socket.get_executor(), deadline);
    // The wait's deadline still runs while the request is read, so a
    // connection that never sends cannot hold the sign-in open.
    auto read =
        co_await (bhttp::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable)) ||
                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    // Index 1 means the timer finished first, and the race has cancelled the read. as_tuple turns
    // cancellation into an error code instead of an exception, so an abandoned sign-in can end up
    // here too and must be told apart from a real timeout.
    if (read.index() == 1) {
        co_await utils::runtime::throw_if_cancelled();
        co_return Served{Served::Kind::TimedOut, std::nullopt};
    }
    auto [ec, bytes] = std::get<0>(read);
    // The same code can come from cancellation or from an ordinary abort. If the check doesn't
    // throw, the error is handled like other read errors below.
    if (ec == asio::error::operation_aborted) {
        co_await utils::runtime::throw_if_cancelled();
    }
    if (ec) {
        // A peer that closes before sending a byte made no request. Once the parser has seen some
        // input, the same close counts as a failed read.
        if ((ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
             ec == asio::error::connection_reset) &&
            !parser.got_some()) {
            co_return Served{Served::Kind::NoRequest, std::nullopt};
        }
        co_return Served{Served::Kind::Failed,
                         CallbackServerError{CallbackServerError::Kind::Read, ec.message()}};
    }

    // Copied into a string of its own, because the parser's target is only a view into the parsed
    // message.
    std::string target(parser.get().target());
    auto handled = co_await handle_request(context, std::move(target), std::move(results));
    if (!handled) {
        // The browser gets no answer; the connection is closed.
        co_return Served{
            Served::Kind::Failed,
            CallbackServerError{CallbackServerError::Kind::Handler, std::move(handled.error())}};
    }
    // 11 stands for HTTP/1.1.
    bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(handled->status), 11};
    if (handled->location) {
        response.set(bhttp::field::location, *handled->location);
    }
    response.set(bhttp::field::date, http_date());
    response.body() = std::move(handled->body);
    // One connection serves one request, so the browser is told not to reuse it.
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to run after the body is set.
    response.prepare_payload();
    // The outcome is already on the channel; a browser that went away
    // meanwhile changes nothing.
    auto [write_ec, written] =
        co_await bhttp::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
    (void)written;
    // Only cancellation matters at this point; other write errors are dropped on purpose.
    if (write_ec == asio::error::operation_aborted) {
        co_await utils::runtime::throw_if_cancelled();
    }
    boost::system::error_code ignored;
    // The peer may have closed already, which makes an error here meaningless.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    co_return Served{Served::Kind::Request, std::nullopt};
}

// Holds its own copies of description and settings and shares the opener, so it depends on neither
// argument of make_provider after construction.
class ElyByProvider final : public AuthProvider {
  public:
    ElyByProvider(ElyByAuthProvider config, ElyBySettings settings,
                  std::shared_ptr<utils::opener::Opener> opener)
        : config_(std::move(config)), settings_(std::move(settings)), opener_(std::move(opener)) {}

    // Runs the whole browser sign-in. The listener is ready before the link is opened or shown, so
    // even an immediate callback finds an open port. The tokens carry no refresh token, which is
    // why refresh has nothing to renew.
    Task<std::expected<AuthTokens, AuthProviderError>> authenticate(
        Client client, std::shared_ptr<flow::AuthMessageProvider> prompt) override {
        auto executor = co_await asio::this_coro::executor;
        tcp::acceptor acceptor(executor);
        boost::system::error_code ec;
        // Port 0 lets the system choose a free port, and the loopback address keeps other machines
        // from connecting.
        const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
        acceptor.open(loopback.protocol(), ec);
        // Each step runs only if the ones before it succeeded, so ec still holds the first failure
        // when it is reported as BindListener.
        if (!ec) {
            acceptor.bind(loopback, ec);
        }
        if (!ec) {
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            co_return wrap(io_error(ElyByAuthError::Kind::BindListener, ec));
        }
        auto local = acceptor.local_endpoint(ec);
        if (ec) {
            co_return wrap(io_error(ElyByAuthError::Kind::LocalAddr, ec));
        }

        CallbackContext context{config_, settings_,
                                fmt::format("http://localhost:{}/", local.port()), random_state(),
                                std::move(client)};
        auto link = authorization_link(context);
        // A browser that cannot be opened is no failure: the prompt has the link.
        (void)opener_->open_url(link);
        flow::AuthMessage message{flow::AuthMessage::Link{link}};
        co_await prompt->set_message(std::move(message));
        // Gives up this task's hold on the prompt, so the long wait below does not keep it alive.
        prompt.reset();

        // The clock starts once the prompt is shown. A stray request leaves the deadline alone,
        // while a refused code renews it: with a wait of 5 minutes, a stray request at minute 2
        // leaves 3, a refused code at minute 2 gives 5 again.
        auto deadline = Clock::now() + settings_.callback_wait;
        for (;;) {
            // A fresh socket is needed on each pass, since the previous one was moved into
            // serve_connection.
            tcp::socket socket(executor);
            asio::steady_timer timer(executor, deadline);
            auto accepted =
                co_await (acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (accepted.index() == 1) {
                // Cancelling the sign-in ends the timer as well, so this must throw first or an
                // abandoned sign-in would be reported as a timeout.
                co_await utils::runtime::throw_if_cancelled();
                co_return wrap(ElyByAuthError::of(ElyByAuthError::Kind::AuthTimeout));
            }
            auto [accept_ec] = std::get<0>(accepted);
            if (accept_ec == asio::error::operation_aborted) {
                co_await utils::runtime::throw_if_cancelled();
            }
            if (accept_ec) {
                co_return wrap(io_error(ElyByAuthError::Kind::AcceptConnection, accept_ec));
            }

            // A new channel for each connection means an outcome can only belong to the request
            // just served.
            auto [sender, receiver] = utils::channel::unbounded<TokenResult>();
            auto served =
                co_await serve_connection(std::move(socket), context, deadline, std::move(sender));
            switch (served.kind) {
                case Served::Kind::TimedOut:
                    co_return wrap(ElyByAuthError::of(ElyByAuthError::Kind::AuthTimeout));
                case Served::Kind::Failed: {
                    auto error = ElyByAuthError::of(ElyByAuthError::Kind::CallbackServer);
                    if (served.failure) {
                        error.source = std::move(*served.failure);
                    }
                    co_return wrap(std::move(error));
                }
                case Served::Kind::NoRequest:
                    co_return wrap(ElyByAuthError::of(ElyByAuthError::Kind::RequestChannelClosed));
                // Leaves the switch, not the loop; the channel decides what happens next.
                case Served::Kind::Request:
                    break;
            }
            // No waiting is needed: serve_connection has returned, so an outcome, if there is one,
            // was already sent.
            auto outcome = receiver.try_recv();
            if (!outcome) {
                // Not this sign-in's callback: keep waiting, on the same clock.
                continue;
            }
            if (auto* token = std::get_if<TokenResult::Token>(&outcome->value)) {
                co_return AuthTokens{std::move(token->access_token), std::nullopt};
            }
            if (auto* error = std::get_if<TokenResult::Error>(&outcome->value)) {
                co_return wrap(std::move(error->error));
            }
            // A refused code: the player can approve again in the browser.
            deadline = Clock::now() + settings_.callback_wait;
        }
    }

    // Succeeds with an empty value and sends nothing. An empty value, unlike an error, tells the
    // caller that the player has to sign in again.
    Task<std::expected<std::optional<AuthTokens>, AuthProviderError>> refresh(
        Client, std::string) override {
        co_return std::nullopt;
    }

    Task<std::expected<user_info::UserInfo, AuthProviderError>> get_user_info(
        Client client, std::string access_token) override {
        auto request = utils::http::Request::get(settings_.account_url + "/api/account/v1/info");
        request.header("Authorization", "Bearer " + access_token);
        auto profile = co_await http_json::fetch<user_info::UserInfo>(client, std::move(request));
        if (!profile) {
            // The Http kind matters here: is_rejected_token accepts only this kind for Ely.by, so
            // a 401 on the profile request is recognised as a refused access token.
            auto error = ElyByAuthError::of(ElyByAuthError::Kind::Http);
            error.source = std::move(profile.error());
            co_return wrap(std::move(error));
        }
        co_return std::move(*profile);
    }

    // Comes from the settings, not from the provider description, so every Ely.by description
    // shares the same address under the same options.
    std::optional<std::string> get_injector_url() const override { return settings_.injector_url; }

  private:
    // A random value the callback must bring back, so that only the browser
    // sent through this sign-in's link can complete it.
    static std::string random_state() {
        // Joins two version 4 UUIDs without hyphens, 32 hexadecimal digits each, into 64
        // characters. Hexadecimal digits need no escaping, so the link can hold the state as it
        // is.
        std::string state;
        for (int i = 0; i < 2; ++i) {
            auto text = utils::uuid::to_string(utils::uuid::new_v4());
            std::erase(text, '-');
            state += text;
        }
        return state;
    }

    // The client id and redirect address are encoded because they may contain characters that
    // would end or split a query value. The scope is written already encoded, with %20 between its
    // two names.
    static std::string authorization_link(const CallbackContext& context) {
        using utils::url::encode_component;
        return context.settings.account_url +
               "/oauth2/v1?client_id=" + encode_component(context.provider.client_id) +
               "&redirect_uri=" + encode_component(context.redirect_uri) +
               "&response_type=code&scope=account_info%20minecraft_server_session"
               "&prompt=select_account&state=" +
               context.state;
    }

    ElyByAuthProvider config_;
    ElyBySettings settings_;
    std::shared_ptr<utils::opener::Opener> opener_;
};

}  // namespace

}  // namespace auth::providers::elyby

namespace auth::providers {

// Copies the Ely.by settings and takes a share of the opener, so neither config nor options has to
// outlive the provider.
std::unique_ptr<AuthProvider> detail::make_provider(const ElyByAuthProvider& config,
                                                    const ProviderOptions& options) {
    return std::make_unique<elyby::ElyByProvider>(config, options.elyby, options.opener);
}

}  // namespace auth::providers
