// The local mods scan over a mods folder: every jar's mod id, nested jars
// included, read as an install would read it.
//
//   vantor-bench scan MODS_DIR
//
// The last line of output is one JSON object with the figures of the run.

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <system_error>

#include "bench/mode.hpp"
#include "instance/mod_sync.hpp"
#include "utils/async/runtime.hpp"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int run_scan(std::span<char*> args) {
    if (args.size() != 1) {
        return 2;
    }
    const fs::path folder = fs::absolute(args[0]);
    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".jar") {
            bytes += entry.file_size(ec);
            ++files;
        }
    }
    if (ec) {
        return fail(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
    }
    utils::runtime::Runtime runtime;
    // The launcher's pool for blocking work lives as long as the program;
    // start its threads before the clock does.
    runtime.block_on(
        []() -> utils::runtime::Task<void> { co_await utils::runtime::spawn_blocking([] {}); }());
    const auto start = Clock::now();
    auto scanned = runtime.block_on(instance::mod_sync::scan_mods_dir(folder));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!scanned) {
        return fail(scanned.error().message());
    }
    std::size_t identified = 0;
    for (const auto& [id, paths] : scanned->local_jars) {
        identified += paths.size();
    }
    fmt::print("{{\"jars\":{},\"bytes\":{},\"identified\":{},\"ids\":{},\"seconds\":{:.3f}}}\n",
               files, bytes, identified, scanned->local_jars.size(), seconds);
    return 0;
}

const bool scan_registered = register_mode({"scan", "MODS_DIR", run_scan});

}  // namespace
}  // namespace bench
