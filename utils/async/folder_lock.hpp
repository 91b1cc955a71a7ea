#pragma once

// One asynchronous lock per folder, for work that two jobs of this process
// must not do in the same folder at once (a Java version folder, a loader
// installer's work folder, a game version's natives folder).

#include <filesystem>

#include "utils/async/limit.hpp"
#include "utils/async/runtime.hpp"

namespace utils::folder_lock {

// What folders are told apart by: the absolute, lexically normal path without
// a trailing separator, so "d/./x", "d/y/../x/" and the absolute spelling of
// "d/x" are one folder. A path that cannot be made absolute is taken as
// written.
std::filesystem::path key_of(const std::filesystem::path& folder);

// The folder's one limiter of one place; every spelling of one folder gives
// the same limiter.
limit::Limiter limiter_of(const std::filesystem::path& folder);

// Waits until no other holder has `folder`; the permit releases it.
// Cancellable.
runtime::Task<limit::Permit> lock(std::filesystem::path folder);

}  // namespace utils::folder_lock
