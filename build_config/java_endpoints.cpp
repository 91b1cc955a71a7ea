/*
 * Keeps one process-wide replacement for the built address behind a mutex, so reads and changes
 * may come from different threads.
 */
#include "build_config/java_endpoints.hpp"

#include <mutex>

#ifndef VANTOR_AZUL_API_URL
#error "VANTOR_AZUL_API_URL is set by the build"
#endif

namespace build_config::java_endpoints {

namespace {

std::mutex& override_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& override_url() {
    static std::optional<std::string> url;
    return url;
}

}  // namespace

std::string_view default_azul_api_url() {
    return VANTOR_AZUL_API_URL;
}

std::string azul_api_url() {
    std::lock_guard lock(override_mutex());
    // Returns a copy made under the lock; a view into the override could dangle after the next
    // `set_azul_api_url`.
    return override_url().value_or(std::string(default_azul_api_url()));
}

void set_azul_api_url(std::optional<std::string> url) {
    std::lock_guard lock(override_mutex());
    override_url() = std::move(url);
}

}  // namespace build_config::java_endpoints
