#include "utils/async/progress.hpp"

namespace utils::progress {

// Defined here so the interface's dispatch table lives in one object file.
ProgressTracker::~ProgressTracker() = default;

}  // namespace utils::progress
