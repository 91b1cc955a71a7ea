#pragma once

// Java runtimes the launcher can start the game with, and checking a Java
// executable the user picked.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/runtime.hpp"

namespace utils::java {

namespace fs = std::filesystem;

// A name without "/" is looked up in the PATH directories; a leading "~/" is
// the home directory; a relative path starts at the current directory. The
// path when it names an executable regular file, else none.
std::optional<fs::path> resolve_binary_path(std::string_view text);

// The version text in what `java -version` printed: the first quoted text
// after "version", such as 17.0.2 or 1.8.0_392.
std::optional<std::string> parse_version_output(std::string_view output);

// Whether a reported version text satisfies the required major version R:
// it begins with R or with "1." followed by R.
bool version_matches(std::string_view version, std::string_view required);

// Whether the executable file is built for this processor (ELF or Mach-O,
// thin or universal).
bool matches_current_architecture(const fs::path& executable);

// Runs the executable with -version (at most 15 seconds) and checks the
// version it reports and its architecture. An executable that cannot be run
// or reports no version is not compatible.
utils::runtime::Task<bool> check_java(fs::path executable, std::string required);


// One usable Java executable: the version text it reported and its resolved
// path.
struct JavaInstallation {
    std::string version;
    std::filesystem::path path;
};

}  // namespace utils::java
