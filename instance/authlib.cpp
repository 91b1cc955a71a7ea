#include "instance/authlib.hpp"

#include "instance/data/documents.hpp"

namespace instance::authlib {

version_metadata::Library default_authlib_injector_library() {
    static const version_metadata::Library value = data::parse_builtin<version_metadata::Library>(
        data::authlib_injector(), "Failed to parse authlib-injector library");
    return value;
}

}  // namespace instance::authlib
