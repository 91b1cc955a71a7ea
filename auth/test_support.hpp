#pragma once

// What the sign-in tests share: a loopback server standing in for every
// account service, a client with short time-outs, a recording opener and
// provider options that point every provider at the server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "auth/providers/base.hpp"
#include "auth/recording_prompt.hpp"
#include "testing/http_server.hpp"
#include "utils/http.hpp"
#include "utils/opener.hpp"
#include "utils/runtime.hpp"

namespace auth::test_support {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Proxies from the environment must never carry test traffic away from
// loopback.
inline const bool loopback_bypasses_proxies = [] {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    return true;
}();

class Services : public ::testing::Test {
  protected:
    // "http://127.0.0.1:PORT" followed by `prefix`, without a final "/".
    std::string base(std::string_view prefix = "") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(prefix);
    }

    // Every service under a path prefix of its own on the one server, and
    // waiting times short enough for tests.
    providers::ProviderOptions options() const {
        providers::ProviderOptions o;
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

    static utils::http::ClientOptions quick() {
        utils::http::ClientOptions o;
        o.connect_timeout = 2s;
        o.stall_timeout = 10s;
        return o;
    }

    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    // The requests the server saw on `path`, in order.
    std::vector<RecordedRequest> requests_to(std::string_view path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : server.requests()) {
            if (r.path == path) {
                out.push_back(std::move(r));
            }
        }
        return out;
    }

    utils::runtime::Runtime runtime{4};
    HttpServer server;
    utils::http::Client client = utils::http::Client::create(quick()).value();
    std::shared_ptr<utils::opener::RecordingOpener> opener =
        std::make_shared<utils::opener::RecordingOpener>();
    std::shared_ptr<flow::RecordingMessageProvider> prompt =
        std::make_shared<flow::RecordingMessageProvider>();
};

// An HTTP client error of the given kind, for scripted providers.
inline utils::http::Error http_error(utils::http::Error::Kind kind,
                                     std::optional<std::uint16_t> status = std::nullopt) {
    utils::http::Error e;
    e.kind = kind;
    e.url = "http://127.0.0.1:1/";
    e.status_code = status;
    return e;
}

}  // namespace auth::test_support
