/*
 * Builds the text of instance handles: one form derived from a manifest URL and an id, two from a
 * random UUID, and two quoted debug forms.
 */
#include "instance/handle.hpp"

#include "utils/net/url.hpp"
#include "utils/text/uuid.hpp"

namespace instance::handle {

InstanceHandle InstanceHandle::remote(std::string_view manifest_url,
                                      std::string_view id_in_manifest) {
    while (manifest_url.ends_with('/')) {
        manifest_url.remove_suffix(1);
    }
    std::string text = "remote:";
    text += manifest_url;
    text += '#';
    text += utils::url::encode_component(id_in_manifest);
    return {std::move(text)};
}

InstanceHandle InstanceHandle::local_new() {
    return {"local:" + utils::uuid::to_string(utils::uuid::new_v4())};
}

InstanceHandle InstanceHandle::recovered_new() {
    return {"recovered:" + utils::uuid::to_string(utils::uuid::new_v4())};
}

std::string InstanceHandle::debug() const {
    return "InstanceHandle(" + utils::json::quoted(text) + ")";
}

std::string InstanceHandle::debug_multiline() const {
    return "InstanceHandle(\n    " + utils::json::quoted(text) + ",\n)";
}

}  // namespace instance::handle
