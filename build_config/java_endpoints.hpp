#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Java package service runtimes are downloaded from when no installed
// Java fits. The address is a scheme and a host without a trailing slash; the
// request path is appended to it.
namespace build_config::java_endpoints {

// The Azul Zulu package metadata service, as built (the CMake setting
// VANTOR_AZUL_API_URL).
std::string_view default_azul_api_url();

// The address in use: the built one unless `set_azul_api_url` replaced it.
std::string azul_api_url();

// Points the service somewhere else for the rest of the process, or back to
// the built address with none. For tests, which stand a loopback server in
// for it.
void set_azul_api_url(std::optional<std::string> url);

}  // namespace build_config::java_endpoints
