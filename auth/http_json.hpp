#pragma once

// The request shape every account service shares: send, optionally refuse
// an error status, read the whole body and decode it as JSON. Every failure
// is the HTTP client's error, a body that does not decode included, so the
// sign-in flow can tell a rejected token (a 4xx status) from the rest.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "utils/http.hpp"
#include "utils/json.hpp"
#include "utils/runtime.hpp"

namespace auth::http_json {

using utils::runtime::Task;

struct Answer {
    std::uint16_t status = 0;
    std::string url;
    std::optional<std::string> content_type;
    std::string body;
};

// A request ends as `Aborted` when the sign-in awaiting it is cancelled; the
// sign-in then unwinds as cancelled instead of reporting a failure.
Task<void> unwind_if_cancelled(const utils::http::Error& error);

// Sends `request` and reads the whole body. With `fail_on_status`, a status
// from 400 to 599 fails before the body is read.
Task<std::expected<Answer, utils::http::Error>> send(utils::http::Client client,
                                                     utils::http::Request request,
                                                     bool fail_on_status);

// The client's decode error for a body that did not decode as JSON; the
// reader's text, without the string values it quotes.
utils::http::Error decode_error(const Answer& answer, const utils::json::Error& error);

// The body as T; a body that does not decode is the client's decode error.
template <class T>
std::expected<T, utils::http::Error> decode(const Answer& answer) {
    auto value = utils::json::from_str<T>(answer.body);
    if (!value) {
        return std::unexpected(decode_error(answer, value.error()));
    }
    return std::move(*value);
}

template <class T>
Task<std::expected<T, utils::http::Error>> fetch(utils::http::Client client,
                                                 utils::http::Request request,
                                                 bool fail_on_status = true) {
    auto answer = co_await send(std::move(client), std::move(request), fail_on_status);
    if (!answer) {
        co_return std::unexpected(std::move(answer.error()));
    }
    co_return decode<T>(*answer);
}

}  // namespace auth::http_json
