#pragma once

// The account services' answers are read with the HTTP client's JSON
// helpers. Every failure is the client's error, a body that does not decode
// included, so the sign-in flow can tell a rejected token (a 4xx status)
// from the rest; but a decode error's text keeps no string values, which
// may be tokens.

#include <expected>

#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/text/json.hpp"

namespace auth::http_json {

// The client's decode error for a body that did not decode as JSON; the
// reader's text, without the string values it quotes.
utils::http::Error decode_error(const utils::http::Answer& answer, const utils::json::Error& error);

// The body as T.
template <class T>
std::expected<T, utils::http::Error> decode(const utils::http::Answer& answer) {
    return utils::http::decode_json<T, &decode_error>(answer);
}

// Sends `request`, reads the whole body and decodes it as T; with
// `fail_on_status`, a status from 400 to 599 fails first.
template <class T>
utils::runtime::Task<std::expected<T, utils::http::Error>> fetch(utils::http::Client client,
                                                                 utils::http::Request request,
                                                                 bool fail_on_status = true) {
    return utils::http::fetch_json<T, &decode_error>(std::move(client), std::move(request),
                                                     fail_on_status);
}

}  // namespace auth::http_json
