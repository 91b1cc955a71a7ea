/*
 * Plain records for the replies to the bot-name, login-start and login-poll requests, each paired
 * with a JSON description that ties member names to fields. The reader fills a record through its
 * `fields` tuple, so a new member has to be added in both places. A poll reply nests one record in
 * another, and the inner one holds the access token.
 */
#pragma once

// The answers of the Telegram bot sign-in service, as the sign-in reads them.

#include <string>

#include "utils/text/json.hpp"

namespace auth::providers::telegram::answers {

struct BotInfo {
    std::string bot_username;
};

struct LoginStartResponse {
    std::string code;
    std::string intermediate_token;
};

struct LoginPollResponseUser {
    std::string access_token;
};

struct LoginPollResponse {
    LoginPollResponseUser user;
};

}  // namespace auth::providers::telegram::answers

namespace utils::json {

template <>
struct Record<auth::providers::telegram::answers::BotInfo> {
    using T = auth::providers::telegram::answers::BotInfo;
    static constexpr std::string_view name = "BotInfo";
    static constexpr auto fields = std::tuple{field("bot_username", &T::bot_username)};
};

template <>
struct Record<auth::providers::telegram::answers::LoginStartResponse> {
    using T = auth::providers::telegram::answers::LoginStartResponse;
    static constexpr std::string_view name = "LoginStartResponse";
    // Tuple order matters as well as the names: a record may also arrive as an array, whose
    // elements are then matched by position.
    static constexpr auto fields =
        std::tuple{field("code", &T::code), field("intermediate_token", &T::intermediate_token)};
};

template <>
struct Record<auth::providers::telegram::answers::LoginPollResponseUser> {
    using T = auth::providers::telegram::answers::LoginPollResponseUser;
    static constexpr std::string_view name = "LoginPollResponseUser";
    static constexpr auto fields = std::tuple{field("access_token", &T::access_token)};
};

template <>
struct Record<auth::providers::telegram::answers::LoginPollResponse> {
    using T = auth::providers::telegram::answers::LoginPollResponse;
    static constexpr std::string_view name = "LoginPollResponse";
    // `{"user":null}` and `{}` are both decode errors, so a reply without a user never passes for
    // a sign-in.
    static constexpr auto fields = std::tuple{field("user", &T::user)};
};

}  // namespace utils::json
