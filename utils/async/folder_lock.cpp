#include "utils/async/folder_lock.hpp"

#include <map>
#include <mutex>
#include <system_error>

namespace utils::folder_lock {

std::filesystem::path key_of(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    auto key = (ec ? folder : absolute).lexically_normal();
    if (!key.has_filename() && key.has_relative_path()) {
        key = key.parent_path();
    }
    return key;
}

limit::Limiter limiter_of(const std::filesystem::path& folder) {
    static std::mutex mutex;
    // One entry per folder ever locked: a Java version, a natives folder or
    // a loader version a process installs, which stays small.
    static std::map<std::filesystem::path, limit::Limiter> limiters;
    auto key = key_of(folder);
    std::lock_guard guard(mutex);
    return limiters.try_emplace(std::move(key), 1).first->second;
}

runtime::Task<limit::Permit> lock(std::filesystem::path folder) {
    limit::Limiter limiter = limiter_of(folder);
    co_return co_await limiter.acquire();
}

}  // namespace utils::folder_lock
