#include "auth/http_json.hpp"

#include "auth/redact.hpp"

namespace auth::http_json {

Task<void> unwind_if_cancelled(const utils::http::Error& error) {
    if (error.is_aborted()) {
        co_await utils::runtime::throw_if_cancelled();
    }
}

Task<std::expected<Answer, utils::http::Error>> send(utils::http::Client client,
                                                     utils::http::Request request,
                                                     bool fail_on_status) {
    auto response = co_await client.send(std::move(request));
    if (!response) {
        co_await unwind_if_cancelled(response.error());
        co_return std::unexpected(std::move(response.error()));
    }
    if (fail_on_status) {
        auto checked = std::move(*response).error_for_status();
        if (!checked) {
            co_return std::unexpected(std::move(checked.error()));
        }
        *response = std::move(*checked);
    }
    Answer answer{response->status(), response->url(), response->header("Content-Type"), {}};
    auto body = co_await response->text();
    if (!body) {
        co_await unwind_if_cancelled(body.error());
        co_return std::unexpected(std::move(body.error()));
    }
    answer.body = std::move(*body);
    co_return answer;
}

utils::http::Error decode_error(const Answer& answer, const utils::json::Error& error) {
    return utils::http::Error::decode(answer.url, redact::without_string_values(error.text()));
}

}  // namespace auth::http_json
