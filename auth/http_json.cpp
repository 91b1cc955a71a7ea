#include "auth/http_json.hpp"

#include "auth/redact.hpp"

namespace auth::http_json {

utils::http::Error decode_error(const Answer& answer, const utils::json::Error& error) {
    return utils::http::Error::decode(answer.url, redact::without_string_values(error.text()));
}

std::string quoted_debug(std::string_view name, const std::string& text) {
    return std::string(name) + "(" + utils::json::quoted(text) + ")";
}

}  // namespace auth::http_json
