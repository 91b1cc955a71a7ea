#pragma once

// One benchmark mode of vantor-bench: a name, a usage line and the run.
// Each mode lives in its own file and registers itself at start-up, so a new
// benchmark is one new file.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace bench {

struct Mode {
    std::string name;
    // The arguments after the mode's name, as the usage line shows them.
    std::string usage;
    // Gets the arguments after the mode's name; returns the exit code
    // (2 for wrong arguments).
    std::function<int(std::span<char*> args)> run;
};

// Adds a mode; returns true so it can initialise a file-level constant.
bool register_mode(Mode mode);

// Prints the error as vantor-bench's own and returns 1.
int fail(std::string_view message);

}  // namespace bench
