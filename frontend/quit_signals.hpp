#pragma once

// SIGINT and SIGTERM as a request to quit: the user interface's event loop
// ends and the process exits normally, as when the window is closed.
//
// The handler only writes the signal's number to a pipe, which the event
// loop watches; a signal that comes before the loop runs waits in the pipe
// and ends the loop as soon as it starts. Each signal is taken this way
// once: a second one of the same kind ends the process as usual, so a
// launcher that hangs while quitting can still be stopped.

#include <expected>
#include <string>

namespace frontend::quit_signals {

struct QuitSignalsError {
    enum class Kind {
        Pipe,     // the pipe could not be made
        Handler,  // a handler could not be installed
    };
    Kind kind;
    std::string cause;

    std::string message() const;
    friend bool operator==(const QuitSignalsError&, const QuitSignalsError&) = default;
};

// Installs the handlers for the rest of the process; a second call changes
// nothing.
std::expected<void, QuitSignalsError> install();

// The pipe's reading end for the event loop to watch; -1 before `install`.
int read_end();

// Takes what is waiting in the pipe without blocking: the last signal's
// number, or 0 when nothing was waiting.
int take_pending();

}  // namespace frontend::quit_signals
