#include "utils/net/http.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <thread>

#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "utils/async/runtime.hpp"

namespace utils::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using runtime::sleep_for;
using runtime::Task;
using vantor::test::HttpServer;
using vantor::test::ScriptedResponse;

// A request sent and its body read whole.
struct Fetched {
    std::uint16_t status = 0;
    Headers headers;
    std::string url;
    std::string body;
};

Task<std::expected<Fetched, Error>> fetch(const Client& client, Request request) {
    auto response = co_await client.send(std::move(request));
    if (!response)
        co_return std::unexpected(response.error());
    Fetched fetched{response->status(), response->headers(), response->url(), {}};
    auto body = co_await response->text();
    if (!body)
        co_return std::unexpected(body.error());
    fetched.body = std::move(*body);
    co_return fetched;
}

// A port nothing listens on.
std::uint16_t closed_port() {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

std::string gzip(std::string_view data) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// "/silent" never answers; "/stalled" sends its headers and then nothing.
void route_silent_and_stalled(HttpServer& server) {
    ScriptedResponse silent;
    silent.stall_before_headers = true;
    server.route("GET", "/silent", silent);
    ScriptedResponse stalled = ScriptedResponse::text(200, std::string(1000, 'x'));
    stalled.stall_after_headers = true;
    server.route("GET", "/stalled", stalled);
}

class HttpClient : public ::testing::Test {
  protected:
    template <class T>
    T run(Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    std::expected<Fetched, Error> fetch(Request request) {
        return run(http::fetch(client, std::move(request)));
    }

    runtime::Runtime runtime{4};
    HttpServer server;
    Client client = *Client::create(vantor::test::quick_client_options(5s));
};

TEST(ClientOptions, DefaultsBoundEveryRequest) {
    ClientOptions options;
    EXPECT_EQ(options.connect_timeout, std::chrono::milliseconds(30s));
    EXPECT_EQ(options.stall_timeout, std::chrono::milliseconds(60s));
    EXPECT_EQ(options.timeout, std::nullopt);
    EXPECT_TRUE(options.follow_redirects);
    EXPECT_EQ(options.max_redirects, 10u);
}

TEST_F(HttpClient, StatusHeadersAndBody) {
    auto answer = ScriptedResponse::text(200, "hello");
    answer.headers.emplace_back("X-Custom", "value 1");
    server.route("GET", "/hello", answer);

    auto fetched = fetch(Request::get(server.url("/hello?x=1")).accept("text/plain"));
    ASSERT_TRUE(fetched) << fetched.error().debug();
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->body, "hello");
    EXPECT_EQ(fetched->url, server.url("/hello?x=1"));
    EXPECT_EQ(find_header(fetched->headers, "x-custom"), "value 1");
    EXPECT_EQ(find_header(fetched->headers, "CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(find_header(fetched->headers, "missing"), std::nullopt);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].header("Accept"), "text/plain");
    EXPECT_NE(requests[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST_F(HttpClient, ProxiesFromTheEnvironmentNeverCarryLoopbackTraffic) {
    server.route("GET", "/direct", ScriptedResponse::text(200, "direct"));
    const auto nowhere = fmt::format("http://127.0.0.1:{}", closed_port());
    vantor::test::ScopedEnv env;
    env.set("http_proxy", nowhere).set("https_proxy", nowhere).set("ALL_PROXY", nowhere);

    auto fetched = fetch(Request::get(server.url("/direct")));
    ASSERT_TRUE(fetched) << fetched.error().debug();
    EXPECT_EQ(fetched->body, "direct");
}

TEST_F(HttpClient, ErrorStatusesBecomeErrorsOnRequest) {
    struct Case {
        unsigned status;
        std::string message_start;
        bool is_error;
    };
    const std::vector<Case> cases = {
        {404, "HTTP status client error (404 Not Found) for url (", true},
        {400, "HTTP status client error (400 Bad Request) for url (", true},
        {500, "HTTP status server error (500 Internal Server Error) for url (", true},
        {503, "HTTP status server error (503 Service Unavailable) for url (", true},
        {523, "HTTP status server error (523 <unknown status code>) for url (", true},
        {561, "HTTP status server error (561 <unknown status code>) for url (", true},
        {204, "", false},
        {304, "", false},
    };
    for (const auto& c : cases) {
        const auto path = "/status/" + std::to_string(c.status);
        server.route("GET", path, ScriptedResponse::text(c.status, "body"));
        auto result = run([&]() -> Task<std::expected<std::uint16_t, Error>> {
            auto response = co_await client.get(server.url(path));
            if (!response)
                co_return std::unexpected(response.error());
            // Without the check, an error status is an answer like any other.
            EXPECT_EQ(response->status(), c.status);
            auto checked = std::move(*response).error_for_status();
            if (!checked)
                co_return std::unexpected(checked.error());
            co_return checked->status();
        }());
        if (!c.is_error) {
            ASSERT_TRUE(result) << c.status << ": " << result.error().debug();
            continue;
        }
        ASSERT_FALSE(result) << c.status;
        EXPECT_TRUE(result.error().is_status());
        EXPECT_EQ(result.error().status(), c.status);
        EXPECT_FALSE(result.error().is_timeout());
        EXPECT_FALSE(result.error().is_connect());
        EXPECT_EQ(result.error().message(), c.message_start + server.url(path) + ")");
        EXPECT_NE(result.error().debug().find("kind: Status"), std::string::npos);
    }
}

TEST_F(HttpClient, PostBodies) {
    server.route("POST", "/json", ScriptedResponse::json(200, "{}"));
    server.route("POST", "/form", ScriptedResponse::json(200, "{}"));

    const std::string json = R"({"intermediate_token":"t\u00e9"})";
    ASSERT_TRUE(fetch(Request::post_json(server.url("/json"), json).header("X-Trace", "7")));

    const std::vector<std::pair<std::string, std::string>> fields = {
        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
        {"device_code", "a b&c=d"},
        {"client_id", "00000000402b5328"}};
    ASSERT_TRUE(fetch(Request::post_form(server.url("/form"), fields).accept("application/json")));

    // A body larger than curl's in-memory threshold goes out whole, without
    // waiting for a 100 Continue.
    const std::string large(3 * 1024 * 1024 + 17, 'z');
    ASSERT_TRUE(fetch(Request::post_json(server.url("/json"), large)));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, json);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("X-Trace"), "7");
    EXPECT_EQ(requests[1].body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
              "&device_code=a+b%26c%3Dd&client_id=00000000402b5328");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
    EXPECT_EQ(requests[2].body.size(), large.size());
    EXPECT_EQ(requests[2].body, large);
}

TEST_F(HttpClient, RedirectsFollowedOrNot) {
    server.route("GET", "/final", ScriptedResponse::text(200, "arrived"));
    server.route("GET", "/moved", ScriptedResponse::redirect(302, "/final"));
    server.route("POST", "/see-other", ScriptedResponse::redirect(303, server.url("/final")));
    for (int i = 0; i < 11; ++i) {
        server.route("GET", "/hop/" + std::to_string(i),
                     ScriptedResponse::redirect(301, "/hop/" + std::to_string(i + 1)));
    }
    server.route("GET", "/hop/11", ScriptedResponse::text(200, "end of hops"));

    auto followed = fetch(Request::get(server.url("/moved")));
    ASSERT_TRUE(followed) << followed.error().debug();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(followed->url, server.url("/final"));

    // A 303 after a POST continues as GET.
    auto see_other = fetch(Request::post_json(server.url("/see-other"), "{}"));
    ASSERT_TRUE(see_other) << see_other.error().debug();
    EXPECT_EQ(see_other->body, "arrived");

    // Ten hops are allowed; the eleventh is one too many.
    auto ten = fetch(Request::get(server.url("/hop/1")));
    ASSERT_TRUE(ten) << ten.error().debug();
    EXPECT_EQ(ten->body, "end of hops");
    auto eleven = fetch(Request::get(server.url("/hop/0")));
    ASSERT_FALSE(eleven);
    EXPECT_TRUE(eleven.error().is_redirect());
    EXPECT_EQ(eleven.error().message(),
              "error following redirect for url (" + server.url("/hop/0") + ")");

    // Switched off for one request, or for the whole client: the redirect
    // is the answer.
    Request not_followed = Request::get(server.url("/moved"));
    not_followed.limits.follow_redirects = false;
    auto first = fetch(not_followed);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 302);
    EXPECT_EQ(find_header(first->headers, "Location"), "/final");

    ClientOptions options = vantor::test::quick_client_options(5s);
    options.follow_redirects = false;
    auto no_redirects = *Client::create(options);
    auto second = run(http::fetch(no_redirects, Request::get(server.url("/moved"))));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 302);
    EXPECT_EQ(second->url, server.url("/moved"));
}

TEST_F(HttpClient, OnlyHttpAndHttpsAreSpoken) {
    // A redirect to a local file is refused, whatever the file.
    server.route("GET", "/to-file", ScriptedResponse::redirect(302, "file:///etc/passwd"));
    server.route("GET", "/to-ftp", ScriptedResponse::redirect(302, "ftp://127.0.0.1/x"));
    for (const auto* path : {"/to-file", "/to-ftp"}) {
        auto result = fetch(Request::get(server.url(path)));
        ASSERT_FALSE(result) << path;
        EXPECT_TRUE(result.error().is_redirect()) << result.error().debug();
        EXPECT_EQ(result.error().debug().find("root:"), std::string::npos);
    }

    // Other schemes never leave the process.
    for (const auto* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "data:text/plain,x",
                            "gopher://127.0.0.1/", "FILE:///etc/hosts"}) {
        auto result = fetch(Request::get(url));
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind, Error::Kind::Scheme) << url;
        EXPECT_TRUE(result.error().message().starts_with("URL scheme is not allowed for url ("));
    }
    // Texts that are no URL at all fail to build.
    for (const auto* url : {"", "not a url", "http://", "http://[::1/"}) {
        auto result = fetch(Request::get(url));
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind, Error::Kind::Builder) << url;
        EXPECT_EQ(result.error().message().rfind("builder error", 0), 0u);
    }
    // Header injection is refused instead of sent.
    auto injected = fetch(Request::get(server.url("/x")).header("X-A", "1\r\nX-B: 2"));
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().kind, Error::Kind::Builder);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(HttpClient, RefusedConnectionIsAConnectError) {
    const auto url = fmt::format("http://127.0.0.1:{}/x", closed_port());
    auto result = fetch(Request::get(url));
    ASSERT_FALSE(result);
    const auto& error = result.error();
    EXPECT_TRUE(error.is_connect());
    EXPECT_FALSE(error.is_timeout());
    EXPECT_EQ(error.status(), std::nullopt);
    EXPECT_EQ(error.message(), "error sending request for url (" + url + ")");
    EXPECT_NE(error.debug().find("Connection refused"), std::string::npos) << error.debug();
    EXPECT_NE(error.debug().find(url), std::string::npos);
}

TEST_F(HttpClient, SilentServersTimeOut) {
    ScriptedResponse silent;
    silent.stall_before_headers = true;
    server.route("GET", "/silent", silent);

    struct Case {
        std::string name;
        RequestLimits limits;
    };
    std::vector<Case> cases(2);
    cases[0].name = "stall";
    cases[0].limits.stall_timeout = 300ms;
    cases[1].name = "overall";
    cases[1].limits.stall_timeout = std::optional<std::chrono::milliseconds>();
    cases[1].limits.timeout = 300ms;

    for (const auto& c : cases) {
        Request request = Request::get(server.url("/silent"));
        request.limits = c.limits;
        const auto started = std::chrono::steady_clock::now();
        auto result = fetch(request);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().is_timeout()) << c.name << ": " << result.error().debug();
        EXPECT_FALSE(result.error().is_connect()) << c.name;
        EXPECT_EQ(result.error().message(), "operation timed out");
        EXPECT_GE(elapsed, 250ms) << c.name;
        EXPECT_LT(elapsed, 4s) << c.name;
    }
}

TEST_F(HttpClient, StallAfterHeadersTimesOutWhileStreaming) {
    ScriptedResponse stalled = ScriptedResponse::text(200, std::string(1000, 'x'));
    stalled.stall_after_headers = true;
    server.route("GET", "/stalled", stalled);

    Request request = Request::get(server.url("/stalled"));
    request.limits.stall_timeout = 300ms;
    auto result = run([&]() -> Task<std::expected<std::string, Error>> {
        auto response = co_await client.send(request);
        if (!response)
            co_return std::unexpected(response.error());
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(response->header("Content-Length"), "1000");
        co_return co_await response->text();
    }());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_timeout()) << result.error().debug();
    EXPECT_FALSE(result.error().is_connect());
}

TEST_F(HttpClient, ConnectionLostMidBody) {
    ScriptedResponse closed = ScriptedResponse::text(200, std::string(100000, 'x'));
    closed.drop_after_bytes = 10;
    server.route("GET", "/closed", closed);
    ScriptedResponse reset = closed;
    reset.drop_after_bytes = 70000;
    reset.reset = true;
    server.route("GET", "/reset", reset);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/closed", "connection closed"}, {"/reset", "connection reset"}};
    for (const auto& [path, cause] : cases) {
        auto result = fetch(Request::get(server.url(path)));
        ASSERT_FALSE(result) << path;
        EXPECT_TRUE(result.error().is_body()) << result.error().debug();
        EXPECT_FALSE(result.error().is_timeout());
        EXPECT_FALSE(result.error().is_connect());
        EXPECT_NE(result.error().debug().find(cause), std::string::npos) << result.error().debug();
    }
}

TEST_F(HttpClient, LargeBodiesStreamInBoundedPieces) {
    constexpr std::uint64_t size = 50ull * 1024 * 1024 + 3;
    ScriptedResponse big;
    big.generated_size = size;
    server.route("GET", "/big", big);

    auto result = run([&]() -> Task<std::expected<std::uint64_t, Error>> {
        auto response = co_await client.get(server.url("/big"));
        if (!response)
            co_return std::unexpected(response.error());
        std::uint64_t offset = 0;
        for (;;) {
            auto chunk = co_await response->next_chunk();
            if (!chunk)
                co_return std::unexpected(chunk.error());
            if (!*chunk)
                co_return offset;
            const auto& piece = **chunk;
            EXPECT_LE(piece.size(), 1024u * 1024u);
            if (piece != vantor::test::pattern_bytes(offset, piece.size())) {
                ADD_FAILURE() << "wrong bytes at offset " << offset;
                co_return offset;
            }
            offset += piece.size();
        }
    }());
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, size);
}

TEST_F(HttpClient, SlowReaderPausesTheTransfer) {
    constexpr std::uint64_t size = 64ull * 1024 * 1024;
    ScriptedResponse big;
    big.generated_size = size;
    server.route("GET", "/big", big);

    // A pause much longer than the stall limit: a waiting reader is not a
    // stalled server, and the client stops taking bytes meanwhile.
    Request request = Request::get(server.url("/big"));
    request.limits.stall_timeout = 200ms;
    auto result = run([&]() -> Task<std::expected<std::uint64_t, Error>> {
        auto response = co_await client.send(request);
        if (!response)
            co_return std::unexpected(response.error());
        auto first = co_await response->next_chunk();
        if (!first)
            co_return std::unexpected(first.error());
        co_await sleep_for(700ms);
        EXPECT_LT(server.body_bytes_sent(), size / 2);
        std::uint64_t total = (*first)->size();
        for (;;) {
            auto chunk = co_await response->next_chunk();
            if (!chunk)
                co_return std::unexpected(chunk.error());
            if (!*chunk)
                co_return total;
            total += (*chunk)->size();
        }
    }());
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, size);
}

TEST_F(HttpClient, BatchesComeWholeThroughTwoBuffersThatTakeTurns) {
    constexpr std::uint64_t size = 20ull * 1024 * 1024 + 5;
    constexpr std::size_t wanted = 512 * 1024;
    ScriptedResponse big;
    big.generated_size = size;
    server.route("GET", "/big", big);

    struct Seen {
        std::uint64_t total = 0;
        std::size_t batches = 0;
        std::size_t with_bytes = 0;
        // Batches with bytes that came in the reader's own buffer.
        std::size_t in_own = 0;
    };
    // A capacity no batch would grow to: it shows where the buffer went.
    constexpr std::size_t own_capacity = 3 * 1024 * 1024 + 7;
    auto result = run([&]() -> Task<std::expected<Seen, Error>> {
        auto response = co_await client.get(server.url("/big"));
        if (!response)
            co_return std::unexpected(response.error());
        Seen seen;
        std::string batch;
        batch.reserve(own_capacity);
        for (bool more = true; more;) {
            auto got = co_await response->next_batch(batch, wanted);
            if (!got)
                co_return std::unexpected(got.error());
            more = *got;
            ++seen.batches;
            // An empty batch only tells the end; no buffer changes hands.
            if (!batch.empty()) {
                ++seen.with_bytes;
                seen.in_own += batch.capacity() == own_capacity;
            }
            // Every batch but the last holds at least what was asked for, and
            // none more than the client buffers.
            EXPECT_LE(batch.size(), 2u * 1024 * 1024);
            if (more) {
                EXPECT_GE(batch.size(), wanted);
            }
            if (batch != vantor::test::pattern_bytes(seen.total, batch.size())) {
                ADD_FAILURE() << "wrong bytes at offset " << seen.total;
                co_return seen;
            }
            seen.total += batch.size();
        }
        co_return seen;
    }());
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->total, size);
    EXPECT_LE(result->batches, size / wanted + 1);
    // The reader's buffer goes to the client and comes back with every second
    // batch, instead of a new one being allocated per batch.
    EXPECT_EQ(result->in_own, result->with_bytes / 2);
}

TEST_F(HttpClient, BatchesWaitForWhatIsAskedOrTheEndAndTryingNeverWaits) {
    ScriptedResponse dribbled;
    dribbled.chunks = {std::string(1000, 'a'), std::string(1000, 'b')};
    dribbled.pause_between_chunks = 300ms;
    server.route("GET", "/dribbled", dribbled);
    ScriptedResponse cut = ScriptedResponse::text(200, std::string(100000, 'x'));
    cut.drop_after_bytes = 70000;
    server.route("GET", "/cut", cut);

    // Asking for more than the body holds waits for its end and takes it whole.
    auto whole = run([&]() -> Task<std::expected<std::pair<bool, std::string>, Error>> {
        auto response = co_await client.get(server.url("/dribbled"));
        if (!response)
            co_return std::unexpected(response.error());
        std::string batch;
        auto more = co_await response->next_batch(batch, 5000);
        if (!more)
            co_return std::unexpected(more.error());
        co_return std::pair{*more, batch};
    }());
    ASSERT_TRUE(whole) << whole.error().debug();
    EXPECT_FALSE(whole->first);
    EXPECT_EQ(whole->second, std::string(1000, 'a') + std::string(1000, 'b'));

    // Trying hands over what is there, and nothing while the rest is on its way.
    auto tried = run([&]() -> Task<std::expected<std::string, Error>> {
        auto response = co_await client.get(server.url("/dribbled"));
        if (!response)
            co_return std::unexpected(response.error());
        std::string batch = "old";
        std::optional<std::expected<bool, Error>> got;
        while (!(got = response->try_next_batch(batch, 1))) {
            EXPECT_EQ(batch, "old");
            co_await sleep_for(1ms);
        }
        EXPECT_TRUE(*got && **got);
        EXPECT_EQ(batch, std::string(1000, 'a'));
        EXPECT_FALSE(response->try_next_batch(batch, 1));
        std::string rest;
        for (bool more = true; more;) {
            auto next = co_await response->next_batch(batch, 1);
            if (!next)
                co_return std::unexpected(next.error());
            more = *next;
            rest += batch;
        }
        co_return rest;
    }());
    ASSERT_TRUE(tried) << tried.error().debug();
    EXPECT_EQ(*tried, std::string(1000, 'b'));

    // Pieces keep their bounds while waiting together in the buffer; a batch
    // takes them all.
    ScriptedResponse pieces;
    pieces.chunks = {std::string(100, 'a'), std::string(200, 'b'), std::string(300, 'c')};
    pieces.chunked_encoding = true;
    server.route("GET", "/pieces", pieces);
    auto sizes = run([&]() -> Task<std::expected<std::vector<std::size_t>, Error>> {
        std::vector<std::size_t> seen;
        auto response = co_await client.get(server.url("/pieces"));
        if (!response)
            co_return std::unexpected(response.error());
        // All of it is in before the first piece is taken.
        co_await sleep_for(100ms);
        for (;;) {
            auto piece = co_await response->next_chunk();
            if (!piece)
                co_return std::unexpected(piece.error());
            if (!*piece)
                co_return seen;
            seen.push_back((*piece)->size());
        }
    }());
    ASSERT_TRUE(sizes) << sizes.error().debug();
    EXPECT_EQ(*sizes, (std::vector<std::size_t>{100, 200, 300}));

    // The bytes that came before a failure are handed over first.
    auto cut_short = run([&]() -> Task<std::pair<std::size_t, std::optional<Error>>> {
        auto response = co_await client.get(server.url("/cut"));
        if (!response)
            co_return std::pair{std::size_t{0}, std::optional(response.error())};
        std::size_t total = 0;
        std::string batch;
        for (;;) {
            auto more = co_await response->next_batch(batch, 1024 * 1024);
            if (!more)
                co_return std::pair{total, std::optional(more.error())};
            total += batch.size();
            if (!*more)
                co_return std::pair{total, std::optional<Error>()};
        }
    }());
    EXPECT_EQ(cut_short.first, 70000u);
    ASSERT_TRUE(cut_short.second);
    EXPECT_TRUE(cut_short.second->is_body()) << cut_short.second->debug();
}

TEST_F(HttpClient, DecodesCompressedBodies) {
    const std::string text(100000, 'a');
    ScriptedResponse compressed;
    compressed.body = gzip(text);
    compressed.headers.emplace_back("Content-Encoding", "gzip");
    server.route("GET", "/gzip", compressed);
    ScriptedResponse broken;
    broken.body = "this is not gzip at all";
    broken.headers.emplace_back("Content-Encoding", "gzip");
    server.route("GET", "/broken", broken);

    auto good = fetch(Request::get(server.url("/gzip")));
    ASSERT_TRUE(good) << good.error().debug();
    EXPECT_EQ(good->body, text);

    auto bad = fetch(Request::get(server.url("/broken")));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is_decode()) << bad.error().debug();
    EXPECT_EQ(bad.error().message(), "error decoding response body");
}

TEST_F(HttpClient, FiftyConcurrentRequests) {
    ScriptedResponse slow = ScriptedResponse::text(200, "ok");
    slow.delay_before_headers = 1s;
    server.route("GET", "/slow", slow);

    std::vector<std::future<std::expected<Fetched, Error>>> results;
    for (int i = 0; i < 50; ++i) {
        results.push_back(asio::co_spawn(
            runtime.executor(),
            http::fetch(client, Request::get(server.url("/slow?n=" + std::to_string(i)))),
            asio::use_future));
    }
    for (auto& result : results) {
        auto fetched = result.get();
        ASSERT_TRUE(fetched) << fetched.error().debug();
        EXPECT_EQ(fetched->body, "ok");
    }
    EXPECT_EQ(server.request_count(), 50u);
    EXPECT_EQ(server.peak_requests(), 50u);
}

TEST_F(HttpClient, CancellingTheAwaitEndsTheTransfer) {
    route_silent_and_stalled(server);

    // Waiting for headers, raced against a timer.
    auto started = std::chrono::steady_clock::now();
    auto winner = run([&]() -> Task<std::size_t> {
        auto outcome = co_await (client.get(server.url("/silent")) || sleep_for(200ms));
        co_return outcome.index();
    }());
    EXPECT_EQ(winner, 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(server.wait_for_closed_connections(1, 5s));

    // Waiting for a body piece.
    auto body_winner = run([&]() -> Task<std::size_t> {
        auto response = co_await client.get(server.url("/stalled"));
        EXPECT_TRUE(response);
        if (!response)
            co_return 99;
        auto outcome = co_await (response->next_chunk() || sleep_for(200ms));
        co_return outcome.index();
    }());
    EXPECT_EQ(body_winner, 1u);
    EXPECT_TRUE(server.wait_for_closed_connections(2, 5s));

    // A terminal cancellation of the job's coroutine: the await completes
    // with Aborted.
    // The signal is emitted on the task's own strand, never beside it.
    asio::cancellation_signal signal;
    auto strand = asio::make_strand(runtime.executor());
    auto job = asio::co_spawn(strand, client.get(server.url("/silent")),
                              asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    ASSERT_TRUE(server.wait_for_requests(3, 5s));
    asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
    auto aborted = job.get();
    ASSERT_FALSE(aborted);
    EXPECT_TRUE(aborted.error().is_aborted()) << aborted.error().debug();
    EXPECT_TRUE(server.wait_for_closed_connections(3, 5s));
}

TEST_F(HttpClient, JsonAnswersReadWholeDecodedAndCancelledAsCancellations) {
    server.route("GET", "/list", ScriptedResponse::json(200, "[1,2]"));
    server.route("GET", "/gone", ScriptedResponse::json(404, "[]"));
    server.route("GET", "/page", ScriptedResponse::text(200, R"("seven")", "text/html"));
    using List = std::vector<int>;

    auto list = run(fetch_json<List>(client, Request::get(server.url("/list"))));
    ASSERT_TRUE(list) << list.error().debug();
    EXPECT_EQ(*list, (List{1, 2}));
    auto answer = run(fetch_answer(client, Request::get(server.url("/page")), true));
    ASSERT_TRUE(answer) << answer.error().debug();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->url, server.url("/page"));
    EXPECT_EQ(answer->content_type, "text/html");
    EXPECT_EQ(answer->body, R"("seven")");

    // An error status fails before the body is read, unless it is wanted.
    auto gone = run(fetch_json<List>(client, Request::get(server.url("/gone"))));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().status(), 404);
    auto empty = run(fetch_json<List>(client, Request::get(server.url("/gone")), false));
    ASSERT_TRUE(empty) << empty.error().debug();
    EXPECT_EQ(*empty, List{});

    // A body that does not decode is the client's decode error, the
    // reader's text its cause.
    auto page = run(fetch_json<List>(client, Request::get(server.url("/page"))));
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().is_decode());
    EXPECT_EQ(page.error().message(), "error decoding response body");
    EXPECT_NE(page.error().debug().find("invalid type: string \\\"seven\\\""), std::string::npos)
        << page.error().debug();

    // A cancelled fetch unwinds its coroutine instead of reporting a failure.
    ScriptedResponse silent;
    silent.stall_before_headers = true;
    server.route("GET", "/silent", silent);
    const auto before = server.request_count();
    asio::cancellation_signal signal;
    // The signal is emitted on the task's own strand, never beside it.
    auto strand = asio::make_strand(runtime.executor());
    auto job = asio::co_spawn(strand, fetch_json<List>(client, Request::get(server.url("/silent"))),
                              asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    ASSERT_TRUE(server.wait_for_requests(before + 1, 5s));
    asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
    EXPECT_THROW(job.get(), boost::system::system_error);
}

TEST_F(HttpClient, DroppingAResponseClosesItsConnection) {
    ScriptedResponse big;
    big.generated_size = 64ull * 1024 * 1024;
    server.route("GET", "/big", big);
    auto status = run([&]() -> Task<std::uint16_t> {
        auto response = co_await client.get(server.url("/big"));
        co_return response ? response->status() : 0;
    }());
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(server.wait_for_closed_connections(1, 5s));
}

TEST_F(HttpClient, TransfersOutliveTheLastClient) {
    ScriptedResponse slow = ScriptedResponse::text(200, "still here");
    slow.delay_before_headers = 300ms;
    server.route("GET", "/slow", slow);

    auto own = std::make_unique<Client>(*Client::create(vantor::test::quick_client_options(5s)));
    auto pending = asio::co_spawn(
        runtime.executor(), http::fetch(*own, Request::get(server.url("/slow"))), asio::use_future);
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    own.reset();
    auto fetched = pending.get();
    ASSERT_TRUE(fetched) << fetched.error().debug();
    EXPECT_EQ(fetched->body, "still here");

    // Streams left unread when the client goes are simply abandoned.
    ScriptedResponse stalled = ScriptedResponse::text(200, "x");
    stalled.stall_after_headers = true;
    server.route("GET", "/stalled", stalled);
    auto another =
        std::make_unique<Client>(*Client::create(vantor::test::quick_client_options(5s)));
    auto response = run(another->get(server.url("/stalled")));
    ASSERT_TRUE(response);
    another.reset();
    response = std::unexpected(Error{});
    EXPECT_TRUE(server.wait_for_closed_connections(2, 5s));
}

// Clients and runtimes torn down while transfers wait for headers, stream
// bodies or are just completing: the engine thread never touches a runtime
// that is gone (the sanitizer build shows it), and a transfer whose awaiting
// coroutine was dropped with its runtime ends at once instead of running on.
TEST(HttpTeardown, ClientsAndRuntimesGoWithTransfersInFlight) {
    HttpServer server;
    route_silent_and_stalled(server);
    ScriptedResponse dribbled;
    dribbled.chunks = {"a", "b", "c", "d"};
    dribbled.pause_between_chunks = 2ms;
    server.route("GET", "/dribbled", dribbled);
    server.route("GET", "/quick", ScriptedResponse::text(200, "quick"));
    const std::vector<std::string> paths = {"/silent", "/stalled", "/dribbled", "/quick", "/quick"};

    constexpr int ROUNDS = 40;
    std::size_t sent = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::optional<runtime::Runtime> rt(std::in_place, 2);
        auto client = std::make_optional(*Client::create(vantor::test::quick_client_options(30s)));
        for (const auto& path : paths) {
            runtime::spawn(rt->executor(), [](Client client, std::string url) -> Task<void> {
                auto fetched = co_await fetch(client, Request::get(url));
                static_cast<void>(fetched);
            }(*client, server.url(path)));
        }
        sent += paths.size();
        // The slow transfers are on their way, the quick ones may be ending.
        ASSERT_TRUE(server.wait_for_requests(sent - 2, 5s));
        std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        // Either goes first.
        if (round % 2 == 0) {
            client.reset();
            rt.reset();
        } else {
            rt.reset();
            client.reset();
        }
    }
    EXPECT_TRUE(server.wait_for_closed_connections(server.connections_accepted(), 10s))
        << server.connections_open() << " connections still open";
}

TEST_F(HttpClient, MessagesHideUserinfo) {
    server.route("GET", "/secret", ScriptedResponse::text(401, "no"));
    const auto url = fmt::format("http://user:hunter2@127.0.0.1:{}/secret", server.port());
    auto result = run([&]() -> Task<std::expected<Response, Error>> {
        auto response = co_await client.get(url);
        if (!response)
            co_return std::unexpected(response.error());
        co_return std::move(*response).error_for_status();
    }());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status(), 401);
    EXPECT_EQ(result.error().message().find("hunter2"), std::string::npos);
    EXPECT_EQ(result.error().debug().find("hunter2"), std::string::npos);
    EXPECT_EQ(result.error().url, server.url("/secret"));

    const auto refused = fmt::format("http://user:hunter2@127.0.0.1:{}/", closed_port());
    auto failed = fetch(Request::get(refused));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().debug().find("hunter2"), std::string::npos) << failed.error().debug();
}

TEST(HttpError, MessagesAndDebugText) {
    Error error;
    error.kind = Error::Kind::Connect;
    error.url = "http://h/";
    error.causes = {"Couldn't connect to server", "Connection refused (os error 111)"};
    EXPECT_EQ(error.message(), "error sending request for url (http://h/)");
    EXPECT_EQ(error.debug(),
              "Error { kind: Connect, url: \"http://h/\", connect: true, source: [\"Couldn't "
              "connect to server\", \"Connection refused (os error 111)\"] }");

    auto decode = Error::decode("http://h/x", "expected value at line 1 column 1");
    EXPECT_TRUE(decode.is_decode());
    EXPECT_EQ(decode.message(), "error decoding response body");
    EXPECT_NE(decode.debug().find("expected value at line 1 column 1"), std::string::npos);

    Error timeout;
    timeout.kind = Error::Kind::Timeout;
    timeout.source = Error::TimeoutPhase{true};
    EXPECT_TRUE(timeout.is_timeout());
    EXPECT_TRUE(timeout.is_connect());

    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(523), "523 <unknown status code>");
}

}  // namespace
}  // namespace utils::http
