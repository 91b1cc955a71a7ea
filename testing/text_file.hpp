#pragma once

// Files a test hands its subject, and reading what the subject wrote: a
// whole file, and its lines.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::test {

// The file's bytes; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

// Writes `text` as the whole file, creating its parent directories; a write
// that fails fails the running test.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// The lines of `text` without their line feeds; a last line without one
// counts too.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace vantor::test
