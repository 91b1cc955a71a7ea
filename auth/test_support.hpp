#pragma once

// What the sign-in tests share: a loopback server standing in for every
// account service, a client with short time-outs, a recording opener,
// provider options that point every provider at the server, and a raw
// browser for the sign-in's own callback server.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "auth/providers/base.hpp"
#include "auth/recording_prompt_test_support.hpp"
#include "testing/http_server.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/system/opener_test_support.hpp"

namespace vantor::test::auth {

using namespace std::chrono_literals;

// What the browser sees of one request to the callback server on `port`:
// the raw answer (empty when the connection was closed without one).
inline std::string send_raw(std::uint16_t port, std::string_view bytes,
                            bool close_without_sending = false) {
    namespace asio = boost::asio;
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (close_without_sending) {
        socket.close();
        return {};
    }
    asio::write(socket, asio::buffer(bytes));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

inline std::string get(std::uint16_t port, std::string_view target) {
    return send_raw(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// A browser sign-in's link as the prompt shows it, with the port of the
// callback server it names and the state it carries.
struct CallbackLink {
    std::string url;
    std::uint16_t port = 0;
    std::string state;
};

class Services : public ::testing::Test {
  protected:
    // "http://127.0.0.1:PORT" followed by `prefix`, without a final "/".
    std::string base(std::string_view prefix = "") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(prefix);
    }

    // Every service under a path prefix of its own on the one server, and
    // waiting times short enough for tests.
    ::auth::providers::ProviderOptions options() const {
        ::auth::providers::ProviderOptions o;
        o.microsoft.oauth_url = base("/ms");
        o.microsoft.client_id = "00000000402b5328";
        o.microsoft.xbox.user_auth_url = base("/xbl");
        o.microsoft.xbox.xsts_url = base("/xsts");
        o.microsoft.xbox.game_services_url = base("/mc");
        o.microsoft.interval_unit = 10ms;
        o.microsoft.polling_limit = 20s;
        o.elyby.account_url = base("/ely");
        o.elyby.injector_url = base("/injector/");
        o.elyby.callback_wait = 20s;
        o.telegram.link_url = "https://t.example";
        o.telegram.retry_pause = 10ms;
        o.opener = opener;
        return o;
    }

    // The link of a browser sign-in, once the prompt shows it.
    CallbackLink await_callback_link() const {
        EXPECT_TRUE(prompt->wait_for_messages(1, 20s));
        auto shown = prompt->shown();
        if (!shown) {
            return {};
        }
        CallbackLink out;
        out.url = std::get<::auth::flow::AuthMessage::Link>(shown->value).url;
        auto url = utils::url::parse(out.url).value();
        std::string query(url.query().value_or(""));
        auto redirect = query.substr(query.find("redirect_uri=") + 13);
        redirect = utils::url::percent_decode(redirect.substr(0, redirect.find('&')));
        out.port = static_cast<std::uint16_t>(
            std::stoi(redirect.substr(std::string("http://localhost:").size())));
        out.state = query.substr(query.find("state=") + 6);
        return out;
    }

    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    // The requests the server saw on `path`, in order.
    std::vector<vantor::test::RecordedRequest> requests_to(std::string_view path) const {
        std::vector<vantor::test::RecordedRequest> out;
        for (auto& r : server.requests()) {
            if (r.path == path) {
                out.push_back(std::move(r));
            }
        }
        return out;
    }

    utils::runtime::Runtime runtime{4};
    vantor::test::HttpServer server;
    utils::http::Client client =
        utils::http::Client::create(vantor::test::quick_client_options(10s)).value();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingMessageProvider> prompt = std::make_shared<RecordingMessageProvider>();
};

}  // namespace vantor::test::auth
