#include "backend/launch.hpp"

#include <string>

#include "auth/providers/offline.hpp"

namespace backend::launch {

namespace {
// RFC 4122's URL name space, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr utils::uuid::Uuid NAMESPACE_URL = {{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80,
                                              0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
}  // namespace

utils::uuid::Uuid offline_provider_id() {
    return utils::uuid::new_v3(NAMESPACE_URL, "vantor-launcher:offline-provider");
}

OfflineAccount offline_account(std::string_view nickname) {
    std::string name(nickname);
    auth::user_info::AccountData account{
        name, std::nullopt, {auth::providers::offline::offline_uuid(nickname), name}};
    return OfflineAccount{
        {offline_provider_id(), name}, auth::providers::OfflineAuthProvider{}, std::move(account)};
}

}  // namespace backend::launch
