#include "build_config/build_config.hpp"

#ifndef VANTOR_DEFAULT_BACKEND_HOST
#error "VANTOR_DEFAULT_BACKEND_HOST is set by the build"
#endif

namespace build_config {

std::string_view default_backend_manifest_url() {
    return "https://" VANTOR_DEFAULT_BACKEND_HOST "/data/instance_manifest.json";
}

}  // namespace build_config
