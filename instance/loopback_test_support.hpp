#pragma once

// A fixture for the operations that fetch and store: a runtime to drive
// them, a loopback server standing in for the remote services, a client
// with short limits, and a fresh data directory.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/detail.hpp"
#include "utils/net/http.hpp"

namespace vantor::test {

class Loopback : public ::testing::Test {
  protected:
    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    utils::url::Url url(std::string_view path) { return *utils::url::parse(server.url(path)); }

    static std::string sha1_of(std::string_view bytes) {
        return utils::files::detail::sha1_hex(bytes);
    }

    utils::runtime::Runtime runtime{4};
    vantor::test::HttpServer server;
    utils::http::Client client =
        *utils::http::Client::create(vantor::test::quick_client_options(std::chrono::seconds(5)));
    vantor::test::TemporaryDir dir;
};

}  // namespace vantor::test
