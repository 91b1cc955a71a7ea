#pragma once

// One asynchronous lock per folder for work that two jobs of this process
// must not do in the same folder at once (a loader installer's work folder).

#include <filesystem>

#include "utils/limit.hpp"
#include "utils/runtime.hpp"

namespace generate::folder_lock {

// Waits until no other holder has `folder`, compared as the lexically
// normal path; the permit releases it. Cancellable.
utils::runtime::Task<utils::limit::Permit> lock(std::filesystem::path folder);

}  // namespace generate::folder_lock
