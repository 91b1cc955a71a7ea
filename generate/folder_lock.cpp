#include "generate/folder_lock.hpp"

#include <map>
#include <mutex>

namespace generate::folder_lock {

namespace {

// One limiter of one place per folder ever locked. The map only grows, by
// one entry per loader version a process installs, which stays small.
utils::limit::Limiter limiter_of(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, utils::limit::Limiter> limiters;
    std::lock_guard guard(mutex);
    auto key = folder.lexically_normal();
    auto found = limiters.find(key);
    if (found == limiters.end()) {
        found = limiters.emplace(std::move(key), utils::limit::Limiter(1)).first;
    }
    return found->second;
}

}  // namespace

utils::runtime::Task<utils::limit::Permit> lock(std::filesystem::path folder) {
    utils::limit::Limiter limiter = limiter_of(folder);
    co_return co_await limiter.acquire();
}

}  // namespace generate::folder_lock
