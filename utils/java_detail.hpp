#pragma once

// The steps of the Java checks, for the module's own sources and tests; not
// for other modules.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "utils/java.hpp"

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

}  // namespace utils::java::detail
