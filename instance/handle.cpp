#include "instance/handle.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "utils/url.hpp"

namespace instance::handle {

namespace {

// Lower-case, hyphenated, 36 characters.
std::string random_uuid_text() {
    // One generator per thread: it holds the operating system's random source.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

}  // namespace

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
    return {"local:" + random_uuid_text()};
}

InstanceHandle InstanceHandle::recovered_new() {
    return {"recovered:" + random_uuid_text()};
}

std::string InstanceHandle::debug() const {
    return "InstanceHandle(" + utils::json::quoted(text) + ")";
}

std::string InstanceHandle::debug_multiline() const {
    return "InstanceHandle(\n    " + utils::json::quoted(text) + ",\n)";
}

}  // namespace instance::handle
