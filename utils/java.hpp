#pragma once

// Java runtimes the launcher can start the game with.

#include <filesystem>
#include <string>

namespace utils::java {

// One usable Java executable: the version text it reported and its resolved
// path.
struct JavaInstallation {
    std::string version;
    std::filesystem::path path;
};

}  // namespace utils::java
