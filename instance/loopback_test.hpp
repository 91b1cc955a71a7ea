#pragma once

// A fixture for the operations that fetch and store: a runtime to drive
// them, a loopback server standing in for the remote services, a client
// with short limits, and a fresh data directory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "utils/files_detail.hpp"
#include "utils/http.hpp"
#include "utils/runtime.hpp"

namespace instance::test {

class Loopback : public ::testing::Test {
  protected:
    Loopback() {
        // Proxies from the environment must never carry test traffic away
        // from loopback.
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    }

    static utils::http::ClientOptions quick() {
        utils::http::ClientOptions options;
        options.connect_timeout = std::chrono::seconds(2);
        options.stall_timeout = std::chrono::seconds(5);
        return options;
    }

    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    utils::url::Url url(std::string_view path) { return *utils::url::parse(server.url(path)); }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static std::string sha1_of(std::string_view bytes) {
        return utils::files::detail::sha1_hex(bytes);
    }

    static void write_file(const std::filesystem::path& path, std::string_view bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    utils::runtime::Runtime runtime{4};
    testing::HttpServer server;
    utils::http::Client client = *utils::http::Client::create(quick());
    testing::TemporaryDir dir;
};

}  // namespace instance::test
