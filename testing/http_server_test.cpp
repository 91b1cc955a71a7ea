/*
 * Drives the scripted server over real loopback sockets and checks the bytes it sends, so framing,
 * early ends and stalls are seen as a client sees them. Server tests register their routes first,
 * then open a RawClient, send a literal request and read until the connection ends. Counters
 * change on the server's own threads, so where a reply does not already prove a count, the test
 * waits for it. The last test covers TemporaryDir and needs no server.
 */
#include "testing/http_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>

#include "testing/temp_dir.hpp"

namespace vantor::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A raw client: sends bytes as given and reads what comes back until the
// server closes, an error, or the receive time-out.
struct RawClient {
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context context;
    tcp::socket socket{context};

    explicit RawClient(std::uint16_t port, int receive_timeout_ms = 5000) {
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        // Splits milliseconds into whole seconds and microseconds: 1500 gives 1 and 500000.
        timeval tv{receive_timeout_ms / 1000, (receive_timeout_ms % 1000) * 1000};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    // asio::write loops until all bytes are handed over and throws on failure, so a request is
    // never silently cut short.
    void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }

    // Reads until the connection ends; the error says how it ended.
    std::string read_all(boost::system::error_code& ec) {
        std::string out;
        char buf[65536];
        for (;;) {
            // Returns as soon as some bytes are there. An orderly close also arrives as an error
            // (eof), so the loop needs no other exit, and the bytes read before it are kept.
            auto n = socket.read_some(asio::buffer(buf), ec);
            out.append(buf, n);
            if (ec)
                return out;
        }
    }

    std::string read_all() {
        // Takes the error and drops it: the throwing overload of read_some would turn even a
        // normal end of the connection into an exception.
        boost::system::error_code ec;
        return read_all(ec);
    }
};

// "Connection: close" makes the server end the connection after its answer, which is what lets
// read_all return. `extra` must be whole header lines, each with its own CRLF, because the blank
// line follows it directly.
std::string get(std::string_view target, std::string_view extra = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}\r\n", target,
                       extra);
}

TEST(HttpServer, RoutesRecordsAndAnswers) {
    HttpServer server;
    ScriptedResponse answer = ScriptedResponse::text(201, "made");
    answer.headers.emplace_back("X-Thing", "1");
    server.route("POST", "/items", answer);
    server.route("GET", "/items", ScriptedResponse::text(200, "list"));

    {
        RawClient client(server.port());
        // Content-Length must match the body: {"k":1} is 7 bytes.
        client.send(
            "POST /items?a=1&b=2 HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 7\r\nConnection: close\r\n\r\n{\"k\":1}");
        auto reply = client.read_all();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 201 Created\r\n")) << reply;
        EXPECT_NE(reply.find("X-Thing: 1\r\n"), std::string::npos);
        EXPECT_NE(reply.find("Content-Length: 4\r\n"), std::string::npos);
        EXPECT_TRUE(reply.ends_with("\r\n\r\nmade"));
    }
    {
        RawClient client(server.port());
        client.send(get("/items"));
        EXPECT_TRUE(client.read_all().ends_with("list"));
    }
    {
        RawClient client(server.port());
        client.send(get("/nowhere"));
        EXPECT_TRUE(client.read_all().starts_with("HTTP/1.1 404 "));
    }

    // Each client read to the end before the next one connected, so the recorded order is fixed.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/items?a=1&b=2");
    EXPECT_EQ(requests[0].path, "/items");
    EXPECT_EQ(requests[0].query, "a=1&b=2");
    // Asked for in lower case though sent as Content-Type: the lookup must ignore case.
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, "{\"k\":1}");
    EXPECT_EQ(requests[1].query, "");
    EXPECT_EQ(requests[2].path, "/nowhere");
    // The client can see the end before the server has counted it, hence a wait instead of a plain
    // comparison.
    EXPECT_TRUE(server.wait_for_closed_connections(3, std::chrono::seconds(5)));
    EXPECT_EQ(server.connections_accepted(), 3u);
}

TEST(HttpServer, SequencesHandlersAndKeepAlive) {
    HttpServer server;
    // Two answers for three requests: 202, then 200, then the 200 again.
    server.route_sequence(
        "GET", "/poll", {ScriptedResponse::text(202, "wait"), ScriptedResponse::text(200, "done")});
    server.route("", "/echo", [](const RecordedRequest& request) {
        return ScriptedResponse::text(200, request.method + " " + request.query);
    });

    // Three requests on one persistent connection.
    RawClient client(server.port());
    // All three requests go out in one write, so the server must keep the bytes that follow the
    // first request. Only the last asks for a close; read_all therefore returns after the third
    // answer.
    client.send(
        "GET /poll HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /poll HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /poll HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto reply = client.read_all();
    EXPECT_NE(reply.find("202 Accepted"), std::string::npos);
    // The second search starts one past this match, so it can succeed only on another "done"
    // answer.
    auto first_done = reply.find("\r\n\r\ndone");
    ASSERT_NE(first_done, std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\n\r\ndone", first_done + 1), std::string::npos) << reply;
    EXPECT_EQ(server.connections_accepted(), 1u);

    RawClient other(server.port());
    other.send("DELETE /echo?x=y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(other.read_all().ends_with("DELETE x=y"));
}

TEST(HttpServer, BodyShapes) {
    HttpServer server;
    ScriptedResponse generated;
    // An odd size, so no even-sized send buffer divides it and the last piece is a partial one.
    generated.generated_size = 1'000'003;
    server.route("GET", "/big", generated);

    ScriptedResponse pieces;
    pieces.chunks = {"ab", "cd", "e"};
    pieces.pause_between_chunks = std::chrono::milliseconds(20);
    pieces.chunked_encoding = true;
    server.route("GET", "/pieces", pieces);

    ScriptedResponse until_closed = ScriptedResponse::text(200, "to the end");
    until_closed.close_delimited = true;
    server.route("GET", "/until-closed", until_closed);

    ScriptedResponse cut = ScriptedResponse::text(200, std::string(1000, 'x'));
    // The headers still announce 1000 bytes, and 10 follow.
    cut.drop_after_bytes = 10;
    server.route("GET", "/cut", cut);
    // route takes the response by value, so this change leaves the "/cut" route as it was.
    cut.reset = true;
    server.route("GET", "/reset", cut);

    {
        RawClient client(server.port());
        client.send(get("/big"));
        auto reply = client.read_all();
        auto body_at = reply.find("\r\n\r\n") + 4;
        EXPECT_NE(reply.find("Content-Length: 1000003\r\n"), std::string::npos);
        EXPECT_EQ(reply.substr(body_at), pattern_bytes(0, 1'000'003));
    }
    {
        RawClient client(server.port());
        client.send(get("/pieces"));
        auto reply = client.read_all();
        EXPECT_NE(reply.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
        // Each piece is its size in hex, CRLF, the bytes, CRLF; the zero-sized chunk ends the
        // body.
        EXPECT_TRUE(reply.ends_with("\r\n\r\n2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n0\r\n\r\n")) << reply;
    }
    {
        // Kept alive by the request, yet ended after the body: the end is its frame.
        RawClient client(server.port());
        client.send("GET /until-closed HTTP/1.1\r\nHost: x\r\n\r\n");
        auto reply = client.read_all();
        // Only the head is searched, so body text cannot affect the result.
        auto head = reply.substr(0, reply.find("\r\n\r\n"));
        EXPECT_EQ(head.find("Content-Length"), std::string::npos) << reply;
        EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << reply;
        EXPECT_TRUE(reply.ends_with("\r\n\r\nto the end")) << reply;
    }
    {
        RawClient client(server.port());
        client.send(get("/cut"));
        boost::system::error_code ec;
        auto reply = client.read_all(ec);
        EXPECT_NE(reply.find("Content-Length: 1000\r\n"), std::string::npos);
        EXPECT_TRUE(reply.ends_with("\r\n\r\nxxxxxxxxxx")) << reply;
        // eof means an orderly close; a reset would give connection_reset, as in the next block.
        EXPECT_EQ(ec, asio::error::eof);
    }
    {
        RawClient client(server.port());
        client.send(get("/reset"));
        boost::system::error_code ec;
        // The bytes are ignored because a reset may discard data that was not read yet.
        client.read_all(ec);
        EXPECT_EQ(ec, asio::error::connection_reset);
    }

    // A HEAD answer carries the length but no body.
    RawClient client(server.port());
    client.send("HEAD /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto reply = client.read_all();
    EXPECT_TRUE(reply.ends_with("Content-Length: 1000003\r\nConnection: close\r\n\r\n")) << reply;
}

// Stalled connections stay open until the client leaves or the server goes,
// and neither waits on the other.
TEST(HttpServer, StallsEndWithTheClientOrTheServer) {
    // Held by pointer so that the server can be destroyed while its clients are still connected.
    auto server = std::make_unique<HttpServer>();
    ScriptedResponse before;
    before.stall_before_headers = true;
    server->route("GET", "/before", before);
    ScriptedResponse after = ScriptedResponse::text(200, "never");
    after.stall_after_headers = true;
    server->route("GET", "/after", after);

    {
        RawClient leaving(server->port());
        leaving.send(get("/before"));
        // Leaving the scope closes the socket; waiting first makes sure the request had arrived,
        // so the close hits a stalled answer.
        ASSERT_TRUE(server->wait_for_requests(1, std::chrono::seconds(5)));
    }
    EXPECT_TRUE(server->wait_for_closed_connections(1, std::chrono::seconds(5)));

    RawClient stalled_before(server->port(), 20000);
    stalled_before.send(get("/before"));
    RawClient stalled_after(server->port(), 20000);
    stalled_after.send(get("/after"));
    // Three counts the client that left plus the two stalled now. Its connection has already
    // ended, so two stay open and the peak is two.
    ASSERT_TRUE(server->wait_for_requests(3, std::chrono::seconds(5)));
    EXPECT_EQ(server->connections_open(), 2u);
    EXPECT_EQ(server->peak_requests(), 2u);

    auto started = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Read after the server is gone: this client got no status line, while the other still finds
    // the headers sent before its stall.
    EXPECT_EQ(stalled_before.read_all(), "");
    auto reply = stalled_after.read_all();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;
}

TEST(HttpServer, DelaysAndPeaks) {
    HttpServer server;
    ScriptedResponse slow = ScriptedResponse::text(200, "late");
    slow.delay_before_headers = std::chrono::milliseconds(300);
    server.route("GET", "/slow", slow);
    ScriptedResponse held;
    held.stall_before_headers = true;
    server.route("GET", "/held", held);

    // Taken before connecting, so the measured time includes the whole delay.
    auto started = std::chrono::steady_clock::now();
    {
        RawClient client(server.port());
        client.send(get("/slow"));
        EXPECT_TRUE(client.read_all().ends_with("late"));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    }
    // The first connection must be gone before the peaks are counted: its
    // close can come after the client has read the last byte.
    ASSERT_TRUE(server.wait_for_closed_connections(1, std::chrono::seconds(5)));

    std::vector<std::unique_ptr<RawClient>> clients;
    // Eight held requests against the default of four server threads: the peaks below reach 8 only
    // if a stalled answer does not occupy a thread.
    for (int i = 0; i < 8; ++i) {
        // RawClient cannot be moved because of its io_context, so the vector holds pointers.
        clients.push_back(std::make_unique<RawClient>(server.port()));
        clients.back()->send(get("/held"));
    }
    // Nine is the slow request plus the eight held ones.
    ASSERT_TRUE(server.wait_for_requests(9, std::chrono::seconds(5)));
    EXPECT_EQ(server.peak_connections(), 8u);
    EXPECT_EQ(server.peak_requests(), 8u);
    // Destroying the clients closes their sockets, which is what ends the stalls.
    clients.clear();
    EXPECT_TRUE(server.wait_for_closed_connections(9, std::chrono::seconds(5)));
    EXPECT_EQ(server.connections_open(), 0u);
}

TEST(TemporaryDir, UniqueAndRemovedWithContents) {
    std::filesystem::path kept;
    {
        TemporaryDir a;
        TemporaryDir b;
        EXPECT_NE(a.path(), b.path());
        ASSERT_TRUE(std::filesystem::is_directory(a.path()));
        std::filesystem::create_directories(a.path() / "x" / "y");
        std::ofstream(a.path() / "x" / "y" / "f") << "data";
        // Without write permission on "x" an ordinary user cannot remove "y" from it, so the
        // cleanup has to cope with a read-only directory.
        std::filesystem::permissions(a.path() / "x", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
        kept = a.path();
        // From here `moved` owns the directory; the path must stay the same.
        TemporaryDir moved = std::move(a);
        EXPECT_EQ(moved.path(), kept);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace vantor::test
