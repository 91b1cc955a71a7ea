/*
 * Runs a loopback HTTP/1.1 server that answers from scripts and can stall, pace, cut or reset an
 * answer. A connection is one coroutine on an io_context run by the server's threads: it reads a
 * request, records it, looks up the handler, sends the answer and loops while the connection is
 * kept alive. Routes, records and counters sit in Impl under one mutex, and the waiting methods
 * sleep on its condition variable until a record or a closed connection arrives. The destructor
 * stops the context and joins the threads before it destroys the coroutines, whose guards still
 * touch that state.
 */
#include "testing/http_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <exception>
#include <mutex>

using utils::http::find_header;

namespace vantor::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code as a value, where use_awaitable alone would
// throw; a peer that goes away is an ordinary case here.
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t PIECE = 64 * 1024;

std::string reason_phrase(unsigned status) {
    auto reason = http::obsolete_reason(http::int_to_status(status));
    if (reason == "<unknown-status>")
        return "Unknown";
    return std::string(reason);
}

// Set once, before the first server answers; the environment is not touched
// again while clients read it.
void bypass_proxies_for_loopback() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    });
}

}  // namespace

utils::http::ClientOptions quick_client_options(std::chrono::milliseconds stall_timeout) {
    utils::http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(2);
    options.stall_timeout = stall_timeout;
    return options;
}

ScriptedResponse ScriptedResponse::text(unsigned status, std::string body,
                                        std::string content_type) {
    ScriptedResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::move(content_type));
    response.body = std::move(body);
    return response;
}

ScriptedResponse ScriptedResponse::json(unsigned status, std::string body) {
    return text(status, std::move(body), "application/json");
}

ScriptedResponse ScriptedResponse::redirect(unsigned status, std::string location) {
    ScriptedResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// The second term keeps the pattern from repeating every 256 bytes: index 0 gives 0, and index 256
// gives 1792 + 1, whose low byte is 1. Data put 256 bytes off its place therefore does not match.
char pattern_byte(std::uint64_t index) {
    return static_cast<char>((index * 7 + index / 251) & 0xFF);
}

std::string pattern_bytes(std::uint64_t offset, std::size_t count) {
    std::string out(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        out[i] = pattern_byte(offset + i);
    return out;
}

// The mutex guards the routes, the records and the plain counters. body_bytes is atomic so that
// sending does not take the lock for each piece.
struct HttpServer::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<RecordedRequest> records;
    std::size_t accepted = 0, open = 0, closed = 0, peak_open = 0;
    std::size_t active_requests = 0, peak_active_requests = 0;
    std::atomic<std::uint64_t> body_bytes{0};

    std::optional<asio::io_context> context;
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;

    // Counts a connection for the life of its coroutine frame; the frame
    // may be destroyed by the server's shutdown rather than by returning.
    struct ConnectionCount {
        Impl& impl;
        explicit ConnectionCount(Impl& i) : impl(i) {
            std::lock_guard lock(impl.mutex);
            ++impl.accepted;
            ++impl.open;
            impl.peak_open = std::max(impl.peak_open, impl.open);
        }
        ~ConnectionCount() {
            {
                std::lock_guard lock(impl.mutex);
                --impl.open;
                ++impl.closed;
            }
            impl.changed.notify_all();
        }
    };

    // Lives from just before a request is recorded to the end of its answer, stalls included. It
    // does not notify, because no waiting method looks at these two counters.
    struct RequestCount {
        Impl& impl;
        explicit RequestCount(Impl& i) : impl(i) {
            std::lock_guard lock(impl.mutex);
            ++impl.active_requests;
            impl.peak_active_requests = std::max(impl.peak_active_requests, impl.active_requests);
        }
        ~RequestCount() {
            std::lock_guard lock(impl.mutex);
            --impl.active_requests;
        }
    };

    ScriptedResponse answer(const RecordedRequest& request) {
        // The handler is copied under the lock and called without it, so it may be slow or call
        // methods of the server that lock the mutex themselves.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Exact method first, then GET for a HEAD, then the empty method, which matches any.
            auto it = routes.find({request.method, request.path});
            // HEAD is answered as GET would be, without the body.
            if (it == routes.end() && request.method == "HEAD") {
                it = routes.find({"GET", request.path});
            }
            if (it == routes.end()) {
                it = routes.find({"", request.path});
            }
            if (it != routes.end())
                handler = it->second;
        }
        if (!handler)
            return ScriptedResponse::text(404, "no route for " + request.path);
        try {
            return handler(request);
        } catch (const std::exception& e) {
            return ScriptedResponse::text(500, std::string("handler failed: ") + e.what());
        }
    }

    void record(RecordedRequest request) {
        {
            std::lock_guard lock(mutex);
            records.push_back(std::move(request));
        }
        changed.notify_all();
    }

    // Reads and discards until the peer goes away (or the server stops and
    // destroys this frame): what a stalled answer looks like from outside.
    static asio::awaitable<void> drain(tcp::socket& socket) {
        char sink[4096];
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), as_tuple_awaitable);
            if (ec)
                co_return;
        }
    }

    static asio::awaitable<bool> pause(std::chrono::milliseconds duration) {
        if (duration.count() <= 0)
            co_return true;
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        auto [ec] = co_await timer.async_wait(as_tuple_awaitable);
        co_return !ec;
    }

    static asio::awaitable<bool> write(tcp::socket& socket, std::string_view bytes) {
        // `bytes` is only a view: what it points to must live until the caller's co_await ends. A
        // temporary in the awaiting expression does.
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), as_tuple_awaitable);
        co_return !ec;
    }

    // Sends one answer; false when the connection must end.
    asio::awaitable<bool> send(tcp::socket& socket, const ScriptedResponse& response, bool head,
                               bool keep_alive) {
        if (!co_await pause(response.delay_before_headers))
            co_return false;
        if (response.stall_before_headers) {
            co_await drain(socket);
            co_return false;
        }

        // generated_size wins over chunks and chunks over body, here and in the sending below. The
        // total ignores drop_after_bytes, so a cut answer with a Content-Length still announces
        // its full size and the client can tell that bytes are missing.
        std::uint64_t total = response.body.size();
        if (response.generated_size > 0) {
            total = response.generated_size;
        } else if (!response.chunks.empty()) {
            total = 0;
            for (const auto& chunk : response.chunks)
                total += chunk.size();
        }

        std::string head_text =
            fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
        for (const auto& [key, value] : response.headers) {
            head_text += fmt::format("{}: {}\r\n", key, value);
        }
        // These statuses never carry a body.
        const bool bodyless =
            response.status < 200 || response.status == 204 || response.status == 304;
        if (bodyless) {
            head = true;
        } else if (response.chunked_encoding) {
            head_text += "Transfer-Encoding: chunked\r\n";
        } else if (!response.close_delimited && !find_header(response.headers, "Content-Length")) {
            // A Content-Length among the scripted headers is left alone, even when it differs from
            // the total. Close-delimited answers get none added, and their end is the end of the
            // connection.
            head_text += fmt::format("Content-Length: {}\r\n", total);
        }
        if (!keep_alive)
            head_text += "Connection: close\r\n";
        head_text += "\r\n";
        if (!co_await write(socket, head_text))
            co_return false;
        // A HEAD answer ends here with the headers a GET would get, length included;
        // stall_after_headers and the drop settings below do not reach it.
        if (head)
            co_return true;

        if (response.stall_after_headers) {
            co_await drain(socket);
            co_return false;
        }

        const std::uint64_t limit = response.drop_after_bytes.value_or(total);
        std::uint64_t sent = 0;
        // Sends one piece, cut at the limit, and returns false once the limit was reached before.
        // With a limit of 100,000 and pieces of 65,536 bytes the first goes whole, the second is
        // cut to 34,464, and a third is refused.
        auto send_piece = [&](std::string_view piece) -> asio::awaitable<bool> {
            if (sent >= limit)
                co_return false;
            piece = piece.substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - sent)));
            // Counted before the write, so body_bytes_sent includes a piece whose write is still
            // waiting or fails.
            sent += piece.size();
            body_bytes += piece.size();
            // A chunk of size zero would end the body, so an empty piece gets no chunk framing.
            if (response.chunked_encoding && !piece.empty()) {
                if (!co_await write(socket, fmt::format("{:x}\r\n", piece.size())))
                    co_return false;
                if (!co_await write(socket, piece))
                    co_return false;
                co_return co_await write(socket, "\r\n");
            }
            co_return co_await write(socket, piece);
        };

        bool ok = true;
        if (response.generated_size > 0) {
            // Made piece by piece, so a huge generated body does not sit in memory whole.
            for (std::uint64_t offset = 0; ok && offset < total; offset += PIECE) {
                auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, total - offset));
                ok = co_await send_piece(pattern_bytes(offset, count));
            }
        } else if (!response.chunks.empty()) {
            for (std::size_t i = 0; ok && i < response.chunks.size(); ++i) {
                ok = co_await send_piece(response.chunks[i]);
                if (ok && i + 1 < response.chunks.size()) {
                    ok = co_await pause(response.pause_between_chunks);
                }
            }
        } else {
            for (std::size_t offset = 0; ok && offset < response.body.size(); offset += PIECE) {
                ok = co_await send_piece(std::string_view(response.body).substr(offset, PIECE));
            }
        }

        // Tested before `ok`, because reaching the limit also makes `ok` false and the connection
        // still has to end in the chosen way. A drop at or past the total drops nothing.
        if (response.drop_after_bytes && *response.drop_after_bytes < total) {
            boost::system::error_code ignored;
            if (response.reset) {
                // A zero linger time turns close into a reset.
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
            } else {
                socket.shutdown(tcp::socket::shutdown_both, ignored);
            }
            socket.close(ignored);
            co_return false;
        }
        if (!ok)
            co_return false;
        // Only a whole body gets the closing zero chunk; a dropped one has returned above, and its
        // missing end tells the client it was cut.
        if (response.chunked_encoding)
            co_return co_await write(socket, "0\r\n\r\n");
        co_return true;
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        ConnectionCount count(*this);
        // Outlives the single request: a read may take in bytes of the next one, which must stay
        // for the next round.
        boost::beast::flat_buffer buffer;
        for (;;) {
            // A parser serves one message, so each round makes its own. The limit is raised
            // because Beast's default for a request body is far smaller.
            http::request_parser<http::string_body> parser;
            parser.body_limit(512ull * 1024 * 1024);
            // Header and body are read apart so that a client waiting for 100 Continue gets it
            // before the body is expected; reading all at once would leave both sides waiting.
            auto [header_ec, header_n] =
                co_await http::async_read_header(socket, buffer, parser, as_tuple_awaitable);
            if (header_ec)
                break;
            if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                if (!co_await write(socket, "HTTP/1.1 100 Continue\r\n\r\n"))
                    break;
            }
            auto [body_ec, body_n] =
                co_await http::async_read(socket, buffer, parser, as_tuple_awaitable);
            if (body_ec)
                break;
            auto request = parser.release();

            RecordedRequest recorded;
            recorded.method = std::string(request.method_string());
            recorded.target = std::string(request.target());
            auto question = recorded.target.find('?');
            recorded.path = recorded.target.substr(0, question);
            if (question != std::string::npos)
                recorded.query = recorded.target.substr(question + 1);
            for (const auto& field : request) {
                recorded.headers.emplace_back(std::string(field.name_string()),
                                              std::string(field.value()));
            }
            recorded.body = std::move(request.body());
            // Counted before it is recorded, so a test woken by the record already finds this
            // request in peak_requests.
            RequestCount active(*this);
            // Recorded before it is answered: requests that then stall or fail are seen too, and a
            // handler finds its own request in the records.
            record(recorded);

            auto response = answer(recorded);
            const bool keep_alive =
                request.keep_alive() && !response.close_connection && !response.close_delimited;
            if (!co_await send(socket, response, recorded.method == "HEAD", keep_alive))
                break;
            if (!keep_alive)
                break;
        }
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor->async_accept(as_tuple_awaitable);
            if (ec) {
                // The loop ends only when the acceptor is closed; after other errors it goes on
                // accepting, so one failed connection does not stop the server.
                if (!acceptor->is_open())
                    co_return;
                continue;
            }
            asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
        }
    }
};

HttpServer::HttpServer(unsigned threads) : impl_(std::make_shared<Impl>()) {
    bypass_proxies_for_loopback();
    impl_->context.emplace();
    auto& context = *impl_->context;
    impl_->acceptor.emplace(context);
    // Port 0 lets the system pick a free port, read back below, so several servers can run side by
    // side.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen(asio::socket_base::max_listen_connections);
    port_ = impl_->acceptor->local_endpoint().port();
    // Spawned before the threads start, since `run` returns at once when the context has no work.
    // The socket already listens, so clients may connect as soon as the constructor returns.
    asio::co_spawn(context, impl_->accept_loop(), asio::detached);
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        impl_->threads.emplace_back([&context] { context.run(); });
    }
}

HttpServer::~HttpServer() {
    // Stopping does not interrupt a handler that is running; the join waits for it. After the join
    // no server thread touches the coroutines, so they can be destroyed from here.
    impl_->context->stop();
    for (auto& thread : impl_->threads)
        thread.join();
    // Destroying the context destroys every suspended connection, stalled
    // ones included, which closes their sockets.
    impl_->acceptor.reset();
    // The connection guards in the destroyed frames lock the mutex and notify, so the rest of Impl
    // must still exist.
    impl_->context.reset();
}

std::string HttpServer::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}{}", port_, path.starts_with('/') ? "" : "/", path);
}

void HttpServer::route(std::string method, std::string path, ScriptedResponse response) {
    route(std::move(method), std::move(path),
          [response = std::move(response)](const RecordedRequest&) { return response; });
}

void HttpServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::route_sequence(std::string method, std::string path,
                                std::vector<ScriptedResponse> responses) {
    if (responses.empty())
        responses.push_back(ScriptedResponse::text(404, "empty sequence"));
    // Shared, because `answer` copies the handler for each request and a counter held by value
    // would start over each time. Atomic, because handlers may run on several threads at once.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    route(std::move(method), std::move(path),
          [responses = std::move(responses), next](const RecordedRequest&) {
              // The last response repeats: with three, the requests get 0, 1, 2, 2 and so on.
              auto index = std::min(next->fetch_add(1), responses.size() - 1);
              return responses[index];
          });
}

std::uint64_t HttpServer::body_bytes_sent() const {
    return impl_->body_bytes.load();
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

std::size_t HttpServer::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::size_t HttpServer::connections_open() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

std::size_t HttpServer::connections_closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::size_t HttpServer::peak_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->peak_open;
}

std::size_t HttpServer::peak_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->peak_active_requests;
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    // The count is the total since the server started, and it is tested before sleeping, so
    // requests that came earlier satisfy the wait at once.
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->records.size() >= count; });
}

bool HttpServer::wait_for_closed_connections(std::size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed >= count; });
}

}  // namespace vantor::test
