#pragma once

// What a test can tell of a process by its number.

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vantor::test {

// Whether the process runs: one that ended and was not reaped yet (nobody
// reaps an orphan in some containers) does not count.
inline bool process_runs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

}  // namespace vantor::test
