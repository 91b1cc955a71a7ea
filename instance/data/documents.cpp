/*
 * Ends the program through std::abort, which skips destructors and atexit handlers, after
 * reporting the message twice.
 */
#include "instance/data/documents.hpp"

#include <cstdio>
#include <cstdlib>

#include "utils/system/logging.hpp"

namespace instance::data {

void stop_on_defect(const std::string& message) {
    utils::logging::Logger("instance::data").error("{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

}  // namespace instance::data
