#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests: it stands in for every
// remote service. Routes answer by method and path; answers can be delayed,
// stalled, cut off or dribbled out in pieces, so clients' time-outs and error
// paths can be driven for real. Every request is recorded.
//
// The server runs on threads of its own; handlers run there too and must be
// safe to call from several threads at once. The destructor closes every
// connection, stalled ones included, and returns promptly.
//
// The first server also makes the test process, and every child it starts
// afterwards, bypass proxies for loopback: a proxy from the environment must
// never carry test traffic away from 127.0.0.1.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "utils/net/http.hpp"

namespace vantor::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;  // without "?"; empty when absent
    utils::http::Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        return utils::http::find_header(headers, name);
    }
};

// What to send back, and how.
struct ScriptedResponse {
    unsigned status = 200;
    utils::http::Headers headers;
    std::string body;

    // Instead of `body`: this many bytes of `pattern_bytes`, produced while
    // sending, so bodies of any size never sit in memory whole.
    std::uint64_t generated_size = 0;
    // Instead of `body`: these pieces, with `pause_between_chunks` after each
    // one but the last.
    std::vector<std::string> chunks;
    std::chrono::milliseconds pause_between_chunks{0};
    // Frame the body with Transfer-Encoding: chunked instead of
    // Content-Length.
    bool chunked_encoding = false;
    // Frame the body by ending the connection after it, with neither
    // Content-Length nor chunks.
    bool close_delimited = false;

    // Wait before the status line.
    std::chrono::milliseconds delay_before_headers{0};
    // Read the request, then send nothing until the client goes away or the
    // server stops.
    bool stall_before_headers = false;
    // Send the headers (announcing the whole body), then nothing more.
    bool stall_after_headers = false;
    // Send the headers (announcing the whole body) and only this many body
    // bytes, then end the connection: closed, or reset when `reset`.
    std::optional<std::uint64_t> drop_after_bytes;
    bool reset = false;
    // Close the connection after this answer.
    bool close_connection = false;

    static ScriptedResponse text(unsigned status, std::string body,
                                 std::string content_type = "text/plain");
    static ScriptedResponse json(unsigned status, std::string body);
    static ScriptedResponse redirect(unsigned status, std::string location);
};

using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

// Byte `index` of a generated body: a pattern that does not repeat every
// 256 bytes, so shifted or lost pieces show up.
char pattern_byte(std::uint64_t index);
std::string pattern_bytes(std::uint64_t offset, std::size_t count);

// Client options for talking to the server: connecting fails fast, and so
// does an answer that stops moving for `stall_timeout`.
utils::http::ClientOptions quick_client_options(std::chrono::milliseconds stall_timeout);

class HttpServer {
  public:
    explicit HttpServer(unsigned threads = 4);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path` ("/" added when missing).
    std::string url(std::string_view path = "/") const;

    // Routes match the method ("" for any; HEAD also finds GET) and the path; the query is
    // ignored. A later route for the same method and path replaces the
    // earlier one. Unrouted requests get 404.
    void route(std::string method, std::string path, ScriptedResponse response);
    void route(std::string method, std::string path, Handler handler);
    // Answers in turn; the last answer repeats.
    void route_sequence(std::string method, std::string path,
                        std::vector<ScriptedResponse> responses);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Connections accepted in all, still open, and already ended (by either
    // side).
    std::size_t connections_accepted() const;
    std::size_t connections_open() const;
    std::size_t connections_closed() const;
    // The most connections open at once, and the most requests being
    // answered at once.
    std::size_t peak_connections() const;
    std::size_t peak_requests() const;
    // Body bytes handed to the network so far, over all answers: shows
    // whether a client stopped reading.
    std::uint64_t body_bytes_sent() const;

    // Wait until at least `count` requests have arrived / connections have
    // ended; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_closed_connections(std::size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace vantor::test
