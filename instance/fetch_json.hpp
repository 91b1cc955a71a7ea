#pragma once

// GET a JSON document and read it whole: a status from 400 to 599, an
// unreadable body and a body that does not parse are all the HTTP client's
// error (the last as its decode error carrying the parser's message).
// TEMPORARY: auth::http_json::fetch does the same and replaces this once it
// reaches this branch.

#include <expected>
#include <string>

#include "utils/http.hpp"
#include "utils/json.hpp"
#include "utils/runtime.hpp"

namespace instance::fetch_json {

struct Body {
    std::string url;  // where the answer came from
    std::string text;
};

utils::runtime::Task<std::expected<Body, utils::http::Error>> get_body(
    utils::http::Client client, utils::http::Request request);

template <class T>
std::expected<T, utils::http::Error> decode(const Body& body) {
    auto value = utils::json::from_str<T>(body.text);
    if (!value) {
        return std::unexpected(utils::http::Error::decode(body.url, value.error().text()));
    }
    return std::move(*value);
}

template <class T>
utils::runtime::Task<std::expected<T, utils::http::Error>> fetch(utils::http::Client client,
                                                                 utils::http::Request request) {
    auto body = co_await get_body(std::move(client), std::move(request));
    if (!body) {
        co_return std::unexpected(std::move(body.error()));
    }
    co_return decode<T>(*body);
}

}  // namespace instance::fetch_json
