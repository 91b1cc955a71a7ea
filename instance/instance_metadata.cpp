#include "instance/instance_metadata.hpp"

namespace instance::instance_metadata {

Library default_authlib_injector_library() {
    return nullptr;
}

utils::url::Url default_resources_url_base() {
    return *utils::url::parse("https://resources.download.minecraft.net/");
}

std::expected<InstanceMetadata, utils::json::Error> InstanceMetadata::deserialize(
    std::string_view bytes) {
    return utils::json::from_str<InstanceMetadata>(bytes);
}

std::expected<std::string, utils::json::Error> InstanceMetadata::serialize() const {
    return utils::json::to_string(*this);
}

}  // namespace instance::instance_metadata
