#include "instance/mod_sync.hpp"

namespace instance::mod_sync {

std::string ModSyncError::message() const {
    if (kind == Kind::EnumerateMods) {
        return "failed to enumerate mod files: " + listing.message();
    }
    return "optional mod entry has no jar filename: " + entry;
}

}  // namespace instance::mod_sync
