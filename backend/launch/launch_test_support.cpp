/*
 * Renders a launch as one line of text for tests, taking the arguments after masking so that the
 * access token stays out.
 */
#include "backend/launch/launch_test_support.hpp"

#include "utils/text/json.hpp"

namespace vantor::test {

std::string command_line_for_log(const std::filesystem::path& java,
                                 const backend::launch::LaunchArguments& arguments) {
    auto quoted = [](const std::string& arg) {
        // An empty argument is quoted as well, since otherwise only a doubled blank would show it.
        bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'") == std::string::npos;
        return plain ? arg : utils::json::quoted(arg);
    };
    std::string line = quoted(backend::launch::path_string(java));
    for (const auto& arg : backend::launch::masked_arguments(arguments)) {
        line.push_back(' ');
        line += quoted(arg);
    }
    return line;
}

}  // namespace vantor::test
