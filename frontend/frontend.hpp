#pragma once

// The user interface's entry.

#include <filesystem>

#include "bridge/handle.hpp"

namespace frontend {

// Opens the application and its main window and runs the event loop on the
// calling thread, which must be the process's main thread. Returns when the
// loop ends: the window was closed, or a quit signal came (see
// `quit_signals`), or the backend sent `QuitApp`. Messages from the backend
// are taken on this thread: those already queued at once, then each as it
// arrives. `argc` and `argv` carry the toolkit's own command-line options
// and must outlive the call.
void start(const std::filesystem::path& data_dir, bridge::handle::BackendSender backend,
           bridge::handle::FrontendReceiver messages, int& argc, char** argv);

}  // namespace frontend
