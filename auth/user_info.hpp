#pragma once

// Who a signed-in player is, and what a sign-in produces.

#include <optional>
#include <string>
#include <string_view>

#include "utils/text/json.hpp"
#include "utils/text/uuid.hpp"

namespace auth::user_info {

struct UserInfo {
    utils::uuid::Uuid uuid{};
    std::string username;

    bool operator==(const UserInfo&) const = default;
};

// A signed-in account. No text form is offered: the tokens are secrets and
// must never reach a log line or a message.
struct AccountData {
    std::string access_token;
    std::optional<std::string> refresh_token;
    UserInfo user_info;

    bool operator==(const AccountData&) const = default;
};

}  // namespace auth::user_info

// Also the profile answer of the Ely.by and Telegram services: "uuid" and
// "username" required.
template <>
struct utils::json::Record<auth::user_info::UserInfo> {
    static constexpr std::string_view name = "UserInfo";
    static constexpr auto fields =
        std::tuple{field("uuid", &auth::user_info::UserInfo::uuid),
                   field("username", &auth::user_info::UserInfo::username)};
};
