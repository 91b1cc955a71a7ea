#pragma once

// A launch's command line as a test shows it.

#include <filesystem>
#include <string>

#include "backend/launch/launch.hpp"

namespace vantor::test {

// The executable and `masked_arguments`, one line; arguments holding blanks
// are quoted.
std::string command_line_for_log(const std::filesystem::path& java,
                                 const backend::launch::LaunchArguments& arguments);

}  // namespace vantor::test
