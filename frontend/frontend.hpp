#pragma once

// The user interface's entry.

#include <filesystem>

namespace frontend {

// Opens the application and its main window and runs the event loop on the
// calling thread, which must be the process's main thread. Returns when the
// loop ends: the window was closed, or a quit signal came (see
// `quit_signals`). `argc` and `argv` carry the toolkit's own command-line
// options and must outlive the call.
void start(const std::filesystem::path& data_dir, int& argc, char** argv);

}  // namespace frontend
