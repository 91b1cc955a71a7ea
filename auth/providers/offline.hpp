#pragma once

// Offline accounts: the player types a nickname and the UUID is derived from
// it; nothing goes over the network.

#include <string_view>

#include "utils/text/json.hpp"
#include "utils/text/uuid.hpp"

namespace auth::providers::offline {

// The "offline" provider description: no settings.
struct OfflineAuthProvider {
    bool operator==(const OfflineAuthProvider&) const = default;
};

// The player's UUID: version 3 of the nickname's bytes in the DNS name space.
utils::uuid::Uuid offline_uuid(std::string_view nickname);

}  // namespace auth::providers::offline

template <>
struct utils::json::Record<auth::providers::offline::OfflineAuthProvider> {
    static constexpr std::string_view name = "OfflineAuthProvider";
    static constexpr auto fields = std::tuple{};
};
