// Installing a Java runtime from a downloaded archive: unpacking, moving it
// into java/<version> of a fresh data directory and validating it.
//
//   vantor-bench java-install ARCHIVE [VERSION]
//
// ARCHIVE is a tar.gz whose top folder is named like the archive without
// ".tar.gz"; VERSION (17 by default) is what the runtime must report. The
// data directory is made beside the archive and removed afterwards (not
// timed). The last line of output is one JSON object with the figures.

#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/mode.hpp"
#include "instance/java/download.hpp"
#include "utils/async/runtime.hpp"

namespace bench {
namespace {

namespace fs = std::filesystem;

int run_java_install(std::span<char*> args) {
    if (args.empty() || args.size() > 2) {
        return 2;
    }
    const fs::path archive = fs::absolute(args[0]);
    const std::string version = args.size() == 2 ? args[1] : "17";
    std::error_code ec;
    const auto bytes = fs::file_size(archive, ec);
    if (ec) {
        return fail(fmt::format("cannot read {}: {}", archive.string(), ec.message()));
    }
    std::string data_template = (archive.parent_path() / "vantor-bench-data.XXXXXX").string();
    if (::mkdtemp(data_template.data()) == nullptr) {
        return fail("cannot make a data directory beside the archive");
    }
    const fs::path data_dir = data_template;

    utils::runtime::Runtime runtime;
    const auto start = std::chrono::steady_clock::now();
    auto installed = runtime.block_on(utils::java_download::install_java_from_archive(
        archive, "tar.gz", archive.filename().string(), version, data_dir));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(data_dir, ec);
    if (!installed) {
        return fail(installed.error().message());
    }
    fmt::print("{{\"archive_bytes\":{},\"seconds\":{:.3f},\"version\":\"{}\"}}\n", bytes, seconds,
               installed->version);
    return 0;
}

const bool registered = register_mode({"java-install", "ARCHIVE [VERSION]", run_java_install});

}  // namespace
}  // namespace bench
