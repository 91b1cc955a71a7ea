#pragma once

// A client error built by hand, for tests of what reads one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/net/http.hpp"

namespace vantor::test {

inline utils::http::Error http_error(utils::http::Error::Kind kind,
                                     std::optional<std::uint16_t> status = std::nullopt,
                                     std::vector<std::string> causes = {},
                                     std::string url = "http://127.0.0.1:1/") {
    utils::http::Error e;
    e.kind = kind;
    e.url = std::move(url);
    e.causes = std::move(causes);
    if (status) {
        e.source = *status;
    }
    return e;
}

}  // namespace vantor::test
