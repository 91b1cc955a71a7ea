/*
 * Builds the decode error from the answer's URL and the JSON reader's text, stripped of string
 * values.
 */
#include "auth/http_json.hpp"

#include "auth/redact.hpp"

using utils::http::Answer;

namespace auth::http_json {

utils::http::Error decode_error(const Answer& answer, const utils::json::Error& error) {
    return utils::http::Error::decode(answer.url, redact::without_string_values(error.text()));
}

}  // namespace auth::http_json
