#pragma once

// Java executables: turning a path text into the executable it names, the
// version it reports and whether it is built for this processor, and finding
// an installed Java of a required version. Nothing here reports an error or
// logs: every failure ends as no installation or `false`, and the caller
// words the consequence. Nothing is remembered between calls.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/async/runtime.hpp"

namespace utils::java {

namespace fs = std::filesystem;

// One usable Java executable: the version text it reported (not parsed
// further, possibly empty) and its path as `resolve_binary_path` gave it.
struct JavaInstallation {
    std::string version;
    std::filesystem::path path;
};

// The executable a path text names, the way a shell finds a command:
// 1. a text with a "/" that names an existing regular file (links followed,
//    relative texts below the current directory) is returned unchanged, with
//    no execute test;
// 2. otherwise an absolute text, a relative text with a directory part below
//    the current directory, or a bare name in each absolute "PATH" directory
//    (a directory starting with the component "~" is below the home
//    directory) is a candidate, and the first candidate that is a regular
//    file the process may execute wins.
// A bare name such as "java" is only ever found through "PATH", and "PATH"
// pieces that are not absolute ("", ".", "bin") are passed over: a file
// dropped below the folder the launcher was started from must never run in
// place of the system's Java. A "~" in the text itself is never expanded.
// Blocking file-system calls on the calling thread.
std::optional<fs::path> resolve_binary_path(std::string_view text);

// Whether the complete bytes of a file are an executable or object file for
// this processor (ELF, Mach-O thin or universal, PE image, COFF object).
// Truncated or malformed headers give false.
bool binary_data_has_current_arch(std::string_view bytes);

// The version the Java at the path text reports, with its resolved path;
// none when the text does not resolve or the executable reports no version.
utils::runtime::Task<std::optional<JavaInstallation>> get_installation(std::string path_text);

// Whether the Java at the path text resolves, reports the required version
// (a major version such as 8, 17 or 21) and is built for this processor.
// A text that does not resolve gives false without starting anything.
utils::runtime::Task<bool> check_java(std::string path_text, std::string required);

// The first installed Java that reports the required version and is built
// for this processor, looked for in this order: the system's Java folders
// (each in listing order), "java" on the search path, and last the runtime
// the launcher manages for that version (<data dir>/java/<version>/bin/java).
// Every candidate found is probed before any is tested; none when none fits.
utils::runtime::Task<std::optional<JavaInstallation>> get_java(fs::path data_dir,
                                                               std::string required);

}  // namespace utils::java
