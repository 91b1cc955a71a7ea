#pragma once

// The program's start-up: data directory, log, runtime, and the user
// interface on the main thread until it ends.

#include <expected>
#include <string>

namespace launcher {

struct LaunchError {
    enum class Kind {
        Lock,            // the data directory could not be locked
        AlreadyRunning,  // another launcher holds the data directory (the cause)
        Logging,         // the log could not be set up
        Runtime,         // the asynchronous runtime could not be built
    };
    Kind kind;
    std::string cause;

    // The message followed by its causes.
    std::string message() const;
    friend bool operator==(const LaunchError&, const LaunchError&) = default;
};

// Runs the launcher. Returns once the user interface's event loop has ended
// and the runtime is shut down; fails only before the user interface starts.
// The data directory is locked before anything touches it and stays locked
// until this returns; a directory another launcher holds is waited for a
// few seconds and then left untouched.
std::expected<void, LaunchError> main(int& argc, char** argv);

// `main`, with its failure told: "Error: " and the message on standard
// error, then, when another launcher holds the data directory, a message
// window. Gives the process's exit status.
int run(int& argc, char** argv);

}  // namespace launcher
