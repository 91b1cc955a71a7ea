// Zip extraction of any bytes: it fails or succeeds, and nothing is ever
// written outside the destination (no file, no link, no folder beside it).
// Seeds: zips

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz.hpp"
#include "utils/files/files.hpp"

namespace fs = std::filesystem;

namespace {

// One scratch folder for the whole run: the archive and the destination,
// removed when the run ends.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("vantor-fuzz-zip-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

const fs::path& scratch() {
    static const Scratch made;
    return made.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = scratch() / "input.zip";
    const fs::path destination = scratch() / "out";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static_cast<void>(utils::files::extract_zip_sync(archive, destination, size % 2 == 0));
    for (const auto& entry : fs::directory_iterator(scratch())) {
        vantor::fuzz::check(entry.path() == archive || entry.path() == destination,
                            "extraction wrote beside its destination", entry.path().string());
    }
    if (fs::exists(destination)) {
        for (const auto& entry : fs::recursive_directory_iterator(destination)) {
            vantor::fuzz::check(!entry.is_symlink(), "extraction made a link",
                                entry.path().string());
        }
    }
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    return 0;
}
