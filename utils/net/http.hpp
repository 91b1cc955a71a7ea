#pragma once

// The launcher's HTTP(S) client: asynchronous requests for coroutines over
// libcurl. A `Client` owns one transfer engine (a curl multi handle with its
// connection cache, driven by a thread of its own); copies share it. Results
// resume the awaiting coroutine on its own executor.
//
// Only http and https are spoken, for the first request and for every
// redirect. Proxies come from the environment, certificates from the system
// store; HTTP/2 is used where the server offers it, gzip and deflate bodies
// are decoded.
//
// No request waits forever: by default a connection must be made within 30
// seconds and a transfer that receives nothing for 60 seconds ends as a
// time-out. A slow reader of a streamed body pauses the transfer instead of
// letting the client buffer without bound; a paused transfer is not stalled.
//
// Cancelling the awaiting coroutine (a cancellation slot: `||` with a timer,
// or a terminal cancellation of the job) removes the transfer at once; the
// await completes with an `Aborted` error. Destroying a `Response` abandons
// its transfer. Requests already running when the last `Client` copy goes
// away run to their end.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/net/url.hpp"

namespace utils::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup; the first match wins.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// "404 Not Found", "523 <unknown status code>".
std::string status_text(unsigned status);

// The error of every request. Each kind has one fixed message; the kinds
// that concern one address name it, without user name and password.
struct Error {
    enum class Kind {
        Builder,   // the request could not be built
        Scheme,    // a URL other than http or https, refused before sending
        Connect,   // no connection: refused, unreachable, name not resolved, TLS set-up
        Request,   // the request failed after connecting, before an answer came
        Timeout,   // a connect, stall or overall time limit passed
        Redirect,  // more than the allowed redirects, or one to a refused scheme
        Status,    // the answer had a status from 400 to 599
        Body,      // the answer's body could not be read
        Decode,    // the body could not be decoded (content encoding, or the caller's format)
        Aborted,   // the awaiting coroutine was cancelled
    };

    // When a Timeout passed: before the connection stood, or after.
    struct TimeoutPhase {
        bool during_connect;
        bool operator==(const TimeoutPhase&) const = default;
    };

    Kind kind = Kind::Request;
    std::string url;  // without user name and password
    // Status: the answer's status; Timeout: when it passed.
    std::variant<std::monostate, std::uint16_t, TimeoutPhase> source;
    // The chain of causes, outermost first: curl's description of the code,
    // its error buffer, the system error, and a plain phrase for closed,
    // reset, aborted or broken connections ("connection reset",
    // "connection closed before message completed", "broken pipe", ...).
    std::vector<std::string> causes;

    bool is_timeout() const { return kind == Kind::Timeout; }
    // A time-out before the connection stood.
    bool during_connect() const {
        const auto* phase = std::get_if<TimeoutPhase>(&source);
        return phase != nullptr && phase->during_connect;
    }
    // Failed to establish the connection, a connect time-out included.
    bool is_connect() const { return kind == Kind::Connect || (is_timeout() && during_connect()); }
    bool is_status() const { return kind == Kind::Status; }
    bool is_decode() const { return kind == Kind::Decode; }
    bool is_body() const { return kind == Kind::Body; }
    bool is_redirect() const { return kind == Kind::Redirect; }
    bool is_aborted() const { return kind == Kind::Aborted; }
    std::optional<std::uint16_t> status() const {
        const auto* code = std::get_if<std::uint16_t>(&source);
        return code != nullptr ? std::optional(*code) : std::nullopt;
    }

    // "error sending request for url (http://...)",
    // "HTTP status client error (404 Not Found) for url (http://...)",
    // "operation timed out", "error decoding response body", ...
    std::string message() const;
    // The kind, the URL, the status and every cause:
    // Error { kind: Connect, url: "http://127.0.0.1:1/", source: ["Couldn't
    // connect to server", "Failed to connect to ...", "Connection refused (os error 111)"] }
    std::string debug() const;

    // For callers that decode a body themselves (JSON and the like).
    static Error decode(std::string_view url, std::string cause);

    friend bool operator==(const Error&, const Error&) = default;
};

struct ClientOptions {
    std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(30);
    // Ends a transfer that receives no bytes for this long.
    std::optional<std::chrono::milliseconds> stall_timeout = std::chrono::seconds(60);
    // The whole request, body included; none by default.
    std::optional<std::chrono::milliseconds> timeout;
    bool follow_redirects = true;
    unsigned max_redirects = 10;
};

// Per-request changes to the client's limits; an unset field keeps the
// client's value, a set field holding none switches that limit off.
struct RequestLimits {
    std::optional<std::optional<std::chrono::milliseconds>> connect_timeout;
    std::optional<std::optional<std::chrono::milliseconds>> stall_timeout;
    std::optional<std::optional<std::chrono::milliseconds>> timeout;
    std::optional<bool> follow_redirects;
};

struct Request {
    std::string method = "GET";
    std::string url;  // parsed when sent; a text that does not parse is a Builder error
    Headers headers;
    std::optional<std::string> body;
    RequestLimits limits;
    // When set, `send` completes once this many bytes of the answer's body
    // (or all of it, when shorter) are in too, so a reader that takes them at
    // once does not wake twice. 0: at the headers.
    std::size_t wait_for_body = 0;

    static Request get(std::string_view url);
    static Request get(const url::Url& url) { return get(url.as_str()); }
    static Request post_json(std::string_view url, std::string json);
    static Request post_form(std::string_view url,
                             std::span<const std::pair<std::string, std::string>> fields);

    Request& header(std::string name, std::string value);
    Request& accept(std::string value) { return header("Accept", std::move(value)); }
};

struct Transfer;

// An answer whose headers have arrived; the body is read on demand.
class Response {
  public:
    // An empty answer (status 0, no body): what a default value holds.
    Response() = default;
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    std::uint16_t status() const { return status_; }
    const Headers& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers_, name);
    }
    // Where the answer came from, after redirects.
    const std::string& url() const { return url_; }

    // The next piece of the body as the network handed it over, or none at
    // its end.
    boost::asio::awaitable<std::expected<std::optional<std::string>, Error>> next_chunk();
    // Waits until at least `wanted` bytes of the body have come (fewer at its
    // end, or when the client's buffer fills first), then hands over all that
    // came in `into`: its old contents are dropped and its storage goes back
    // to the client for the bytes that follow. A reader that keeps one buffer
    // thus takes the body in large batches without an allocation per piece.
    // True while more of the body may come; false once `into` holds the last
    // of it (perhaps nothing).
    boost::asio::awaitable<std::expected<bool, Error>> next_batch(std::string& into,
                                                                  std::size_t wanted);
    // `next_batch` without waiting, callable from any thread (one reader at
    // a time): none, with `into` untouched, while fewer than `wanted` bytes
    // are there and the body goes on.
    std::optional<std::expected<bool, Error>> try_next_batch(std::string& into, std::size_t wanted);
    // The rest of the body.
    boost::asio::awaitable<std::expected<std::string, Error>> text();

    // A status from 400 to 599 becomes a Status error.
    std::expected<Response, Error> error_for_status() &&;

  private:
    friend class Client;
    explicit Response(std::shared_ptr<Transfer> transfer);
    void abandon();
    std::shared_ptr<Transfer> transfer_;
    std::uint16_t status_ = 0;
    Headers headers_;
    std::string url_;
};

struct Engine;

class Client {
  public:
    static std::expected<Client, Error> create(ClientOptions options = {});

    const ClientOptions& options() const { return options_; }

    // Completes once the final answer's headers are in (redirects followed
    // as configured). Error statuses are answers too: see error_for_status.
    boost::asio::awaitable<std::expected<Response, Error>> send(Request request) const;
    boost::asio::awaitable<std::expected<Response, Error>> get(std::string_view url) const {
        return send(Request::get(url));
    }

  private:
    Client(std::shared_ptr<Engine> engine, ClientOptions options)
        : engine_(std::move(engine)), options_(std::move(options)) {}
    std::shared_ptr<Engine> engine_;
    ClientOptions options_;
};

// ---------------------------------------------------------------------------
// Whole answers and JSON bodies

// An answer with its body read whole.
struct Answer {
    std::uint16_t status = 0;
    std::string url;  // after redirects
    std::optional<std::string> content_type;
    std::string body;
};

// A request that ended as `Aborted` because the awaiting coroutine was
// cancelled unwinds that coroutine (operation_aborted) as every other
// cancelled operation does, instead of coming back as a failure.
boost::asio::awaitable<void> unwind_if_cancelled(const Error& error);

// Sends `request` and reads the whole body; a cancelled request unwinds.
// With `fail_on_status`, a status from 400 to 599 fails before the body is
// read.
boost::asio::awaitable<std::expected<Answer, Error>> fetch_answer(Client client, Request request,
                                                                  bool fail_on_status);

// The decode error for a body that is not the JSON expected; the reader's
// text is its cause.
Error json_decode_error(const Answer& answer, const json::Error& error);

// The body as T; a body that does not decode is `MakeError`'s decode error.
template <class T, auto MakeError = &json_decode_error>
std::expected<T, Error> decode_json(const Answer& answer) {
    auto value = json::from_str<T>(answer.body);
    if (!value) {
        return std::unexpected(MakeError(answer, value.error()));
    }
    return std::move(*value);
}

// `fetch_answer`, then `decode_json`: every failure, a body that does not
// decode included, is the client's error.
template <class T, auto MakeError = &json_decode_error>
boost::asio::awaitable<std::expected<T, Error>> fetch_json(Client client, Request request,
                                                           bool fail_on_status = true) {
    auto answer = co_await fetch_answer(std::move(client), std::move(request), fail_on_status);
    if (!answer) {
        co_return std::unexpected(std::move(answer.error()));
    }
    co_return decode_json<T, MakeError>(*answer);
}

}  // namespace utils::http
