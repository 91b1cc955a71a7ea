// vantor-bench: the benchmark modes, one per file beside this one. Each
// prints the figures of its run as one JSON object on its last line.

#include <fmt/format.h>

#include <map>
#include <span>
#include <string>

#include "bench/mode.hpp"

namespace bench {
namespace {

std::map<std::string, Mode>& modes() {
    static std::map<std::string, Mode> all;
    return all;
}

int usage() {
    for (const auto& [name, mode] : modes()) {
        fmt::print(stderr, "usage: vantor-bench {} {}\n", name, mode.usage);
    }
    return 2;
}

}  // namespace

bool register_mode(Mode mode) {
    auto name = mode.name;
    modes().emplace(std::move(name), std::move(mode));
    return true;
}

int fail(std::string_view message) {
    fmt::print(stderr, "vantor-bench: {}\n", message);
    return 1;
}

}  // namespace bench

int main(int argc, char** argv) {
    if (argc < 2) {
        return bench::usage();
    }
    auto found = bench::modes().find(argv[1]);
    if (found == bench::modes().end()) {
        return bench::usage();
    }
    const int code = found->second.run(std::span<char*>(argv + 2, argv + argc));
    return code == 2 ? bench::usage() : code;
}
