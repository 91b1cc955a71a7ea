#pragma once

// The steps of the Java checks, for the module's own sources and tests; not
// for other modules.

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "instance/java/discovery.hpp"

namespace utils::java::detail {

// How long the version probe waits for `java -version` before it kills the
// child: a picked executable that never exits must not stall its caller.
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT = std::chrono::seconds(15);

// Whether a reported version text satisfies a required one: it starts with
// the required text, or with "1." followed by it (8 matches 1.8.0_392). Plain
// byte-wise prefix tests.
bool version_matches(std::string_view reported, std::string_view required);

// The version in the error output of `java -version`: the text between the
// first and the last double quote of the first line that holds two of them.
std::optional<std::string> version_from_probe_output(std::string_view error_output);

// Runs the executable with "-version" and reads the version from its error
// output; none when it cannot be started, does not finish in time (it is
// then killed) or prints no version. The exit status is not looked at.
utils::runtime::Task<std::optional<std::string>> read_java_version(
    fs::path executable, std::chrono::milliseconds timeout = PROBE_TIMEOUT);

// Whether the whole file can be read and is built for this processor.
utils::runtime::Task<bool> binary_matches_current_arch(fs::path executable);

// The version rule, then the architecture test of the installation's path.
utils::runtime::Task<bool> does_match(const JavaInstallation& installation,
                                      std::string_view required);

// One system location of Java runtimes: every entry of `base` (whose name
// starts with `prefix`, when one is given) holds `sub_path`, when given,
// then bin/java.
struct JavaLocation {
    std::string_view base;
    std::string_view sub_path;
    std::string_view prefix;
};

// Where the build's platform keeps its Java runtimes, in search order.
#if defined(__APPLE__)
inline constexpr std::array<JavaLocation, 4> SYSTEM_JAVA_LOCATIONS = {{
    {"/Library/Java/JavaVirtualMachines", "Contents/Home", ""},
    {"/System/Library/Java/JavaVirtualMachines", "Contents/Home", ""},
    {"/usr/local/opt", "", "openjdk"},
    {"/opt/homebrew/opt", "", "openjdk"},
}};
#else
inline constexpr std::array<JavaLocation, 1> SYSTEM_JAVA_LOCATIONS = {{
    {"/usr/lib/jvm", "", ""},
}};
#endif

// The installations below one location, in listing order: entries that are
// regular files are skipped, every other entry is probed, one at a time. A
// folder that cannot be listed gives nothing; a listing that fails part-way
// keeps what was found before.
utils::runtime::Task<std::vector<JavaInstallation>> find_java_in_dir(JavaLocation location);

// The installations of every location, concatenated in order.
utils::runtime::Task<std::vector<JavaInstallation>> find_java_installations(
    std::span<const JavaLocation> locations);

// The executable of the managed runtime of a version below the data
// directory; none when the version text cannot be one folder name.
std::optional<fs::path> managed_java_path(const fs::path& data_dir, std::string_view version);

// `get_java` over the given system locations.
utils::runtime::Task<std::optional<JavaInstallation>> search_java(
    std::span<const JavaLocation> locations, fs::path data_dir, std::string required);

}  // namespace utils::java::detail
