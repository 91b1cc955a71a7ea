/*
 * Turns a failed start into a message on standard error and exit status 1, otherwise 0.
 */
#include <fmt/format.h>

#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    auto result = launcher::main(argc, argv);
    if (!result) {
        fmt::print(stderr, "Error: {}\n", result.error().message());
        return 1;
    }
    return 0;
}
