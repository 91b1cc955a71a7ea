#pragma once

// The program's start-up: data directory, log, runtime, and the user
// interface on the main thread until it ends.

#include <expected>
#include <string>

namespace launcher {

struct LaunchError {
    enum class Kind {
        Logging,  // the log could not be set up
        Runtime,  // the asynchronous runtime could not be built
    };
    Kind kind;
    std::string cause;

    // The message followed by its causes.
    std::string message() const;
    friend bool operator==(const LaunchError&, const LaunchError&) = default;
};

// Runs the launcher. Returns once the user interface's event loop has ended
// and the runtime is shut down; fails only before the user interface starts.
std::expected<void, LaunchError> main(int& argc, char** argv);

}  // namespace launcher
