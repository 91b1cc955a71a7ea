/*
 * Hands out two addresses fixed by the build, and stops the compile when either macro is missing.
 */
#include "build_config/build_config.hpp"

#ifndef VANTOR_DEFAULT_BACKEND_HOST
#error "VANTOR_DEFAULT_BACKEND_HOST is set by the build"
#endif
#ifndef VANTOR_RELEASE_BASE_URL
#error "VANTOR_RELEASE_BASE_URL is set by the build"
#endif

namespace build_config {

std::string_view default_backend_manifest_url() {
    if constexpr (std::string_view(VANTOR_DEFAULT_BACKEND_HOST).empty()) {
        return {};
    } else {
        return "https://" VANTOR_DEFAULT_BACKEND_HOST "/data/instance_manifest.json";
    }
}

std::string_view release_base_url() {
    return VANTOR_RELEASE_BASE_URL;
}

}  // namespace build_config
