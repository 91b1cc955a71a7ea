/*
 * Sends a request and returns the body text with the response's URL, or the error of the first
 * step that fails.
 */
#include "instance/fetch_json.hpp"

namespace instance::fetch_json {

// Parameters are taken by value so that they live in the coroutine frame across each suspension.
utils::runtime::Task<std::expected<Body, utils::http::Error>> get_body(
    utils::http::Client client, utils::http::Request request) {
    auto response = co_await client.send(std::move(request));
    if (!response) {
        co_return std::unexpected(std::move(response.error()));
    }
    auto checked = std::move(*response).error_for_status();
    if (!checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto text = co_await checked->text();
    if (!text) {
        co_return std::unexpected(std::move(text.error()));
    }
    co_return Body{checked->url(), std::move(*text)};
}

}  // namespace instance::fetch_json
