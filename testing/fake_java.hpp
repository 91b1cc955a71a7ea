#pragma once

// Stand-in Java executables: real executables of this processor (so they
// pass the architecture test) that print a chosen text on their standard
// error, the way `java -version` prints its version.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantor::test {

// The error output of a Java of that version: `openjdk version "17.0.2"`.
std::string java_version_output(std::string_view version);

// The bytes of the stand-in executable.
std::string fake_java_bytes();

// Writes `home`/bin/java, executable, printing `error_output`; returns its
// path.
std::filesystem::path write_fake_java(const std::filesystem::path& home,
                                      std::string_view error_output);

}  // namespace vantor::test
