#pragma once

// What launching needs of accounts before the launch job exists.

#include <string_view>

#include "auth/providers/base.hpp"
#include "auth/user_info.hpp"
#include "instance/user_settings.hpp"

namespace backend::launch {

struct OfflineAccount {
    instance::user_settings::AccountKey key;
    auth::providers::AuthProviderConfig provider;
    auth::user_info::AccountData account;
};

// The id the offline provider is known by: the version-3 UUID of
// "vantor-launcher:offline-provider" in the URL name space.
utils::uuid::Uuid offline_provider_id();

// The offline account for a nickname: its access token and user name are the
// nickname, the player UUID is derived from it. Touches no file.
OfflineAccount offline_account(std::string_view nickname);

}  // namespace backend::launch
