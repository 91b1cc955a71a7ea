/*
 * Turns JSON text into a player's profile, returning parse errors to the caller.
 */
#include "auth/user_info.hpp"

namespace auth::user_info {

std::expected<UserInfo, utils::json::Error> read_user_info(std::string_view json) {
    return utils::json::from_str<UserInfo>(json);
}

}  // namespace auth::user_info
