#pragma once

// The launcher's self-update: at every start, find out whether the release
// server publishes a newer release; a normal install downloads the package,
// swaps its application bundle for the new one and starts again; a package
// system's install only warns; a developer run, and a build without a
// release server, skip it all. The job reports to the user interface only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "bridge/handle.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/tar.hpp"
#include "utils/net/http.hpp"
#include "utils/system/process.hpp"

namespace backend::update {

namespace fs = std::filesystem;

enum class PackagedInstall { Flatpak, Nix };

// "Flatpak", "Nix".
std::string_view debug_text(PackagedInstall kind);

// A newer release the server publishes.
struct Release {
    // As read from the server, trimmed, with its "v" when it had one.
    std::string version;
    std::string url;
    bool operator==(const Release&) const = default;
};

// A failure of the check, the download or the swap.
struct UpdateError {
    enum class Kind {
        Http,             // the release server could not be asked, or its answer not read
        FindExecutable,   // the running executable could not be found
        StartAgain,       // the launcher could not be started again
        MakeFolder,       // a private folder could not be made
        Unpack,           // the downloaded package could not be unpacked
        Rename,           // a bundle could not be moved
        WritePackage,     // the downloaded package could not be written
        PackageTooLarge,  // the package is larger than the limit (in bytes)
        NoParentDir,      // the executable has no folder
        NoContentsDir,    // ... that folder has none
        NoBundleDir,      // ... and that one none either
        BundleHasNoName,  // the bundle's folder has no usable name
        NotInBundle,      // the bundle's folder is no ".app" (its path)
        NoUpdateApp,      // the package holds no bundle with the launcher's executable
        NotExecutable,    // the package's executable may not be run
    };
    // A move of one path to another that failed.
    struct Renaming {
        std::error_code code;
        std::string from;
        std::string to;
        bool operator==(const Renaming&) const = default;
    };
    // What the kind carries: nothing, the client's or the system's error,
    // the start's failure (a text where a stand-in start gives one), the
    // unpacking's error, the failed move, the size limit, or a path.
    using Source = std::variant<std::monostate, utils::http::Error, utils::files::IoError,
                                utils::process::SpawnError, std::string, utils::tar::UnpackError,
                                Renaming, std::uint64_t>;

    Kind kind;
    Source source;

    // The message a failed state shows.
    std::string message() const;
    // The message followed by each cause after ": ".
    std::string report() const;
    // The system's error of the kinds that have one.
    std::optional<std::error_code> io_code() const;
    const utils::http::Error* http_error() const {
        return std::get_if<utils::http::Error>(&source);
    }
    bool operator==(const UpdateError&) const = default;
};

// What a run depends on, so tests can point it at a loopback server and a
// bundle of their own. `defaults()` is what the launcher uses.
struct Environment {
    // The release server; an empty text means this build has none.
    std::string base_url;
    // The running launcher's version.
    std::string version;
    // The platform folder and the normal package's name on the server.
    std::string platform = "linux";
    std::string package = "launcher_linux.tar.gz";
    // The running executable as the system names it at the moment: once
    // the bundle has moved, the moved file. An error when it cannot be found.
    std::function<std::expected<fs::path, UpdateError>()> executable;
    // Where the private download, extraction and backup folders are made.
    fs::path temp_dir;
    // Starts the launcher again from the given executable (the new process,
    // not waited for).
    std::function<std::expected<void, UpdateError>(const fs::path&)> start_again;
    // Ends this process once the new one runs.
    std::function<void()> exit;
    std::chrono::milliseconds apply_delay{300};
    // The largest package downloaded; it streams to a private folder.
    std::uint64_t max_package_bytes = 1024ull * 1024 * 1024;
    // Limits of the version check; the package has the client's own.
    std::chrono::milliseconds check_connect_timeout{10'000};
    std::chrono::milliseconds check_timeout{30'000};

    static Environment defaults();
};

// Decides the case, sends the first state and spawns the job on `executor`
// (detached). The second form is the seam tests use.
void start(const utils::runtime::Executor& executor, utils::http::Client client,
           bridge::handle::FrontendSender frontend);
void start(const utils::runtime::Executor& executor, utils::http::Client client,
           bridge::handle::FrontendSender frontend, Environment environment);

// The version text and the package URL the server publishes.
utils::runtime::Task<std::expected<Release, UpdateError>> fetch_release(
    const utils::http::Client& client, std::optional<PackagedInstall> packaged,
    const Environment& environment);
// A release when the server publishes a newer semantic version than the
// running one, else none. A text that is no semantic version is not newer
// (taking it for newer would swap the launcher at every start); a warning
// names it.
utils::runtime::Task<std::expected<std::optional<Release>, UpdateError>> newer_release(
    const utils::http::Client& client, std::optional<PackagedInstall> packaged,
    const Environment& environment);

// The job of a packaged install: one Warning when a newer release exists.
utils::runtime::Task<void> notify_if_outdated(utils::http::Client client,
                                              bridge::handle::FrontendSender frontend,
                                              PackagedInstall packaged, Environment environment);
// The job of a normal install: check, download, swap, restart.
utils::runtime::Task<void> run(utils::http::Client client, bridge::handle::FrontendSender frontend,
                               Environment environment);

// Streams the package into `folder` (a private folder of the caller's) and
// gives the file's path, sending `Downloading` after every piece received;
// the total is 0 when the answer has no Content-Length. A package larger
// than `max_bytes`, announced or counted while it streams, is refused; what
// was written stays in `folder` for the caller to remove.
utils::runtime::Task<std::expected<fs::path, UpdateError>> download(
    const utils::http::Client& client, const Release& release,
    const bridge::handle::FrontendSender& frontend, const fs::path& folder,
    std::uint64_t max_bytes);

// Unpacks the package at `package` into a private folder of `temp_dir`,
// replaces the running bundle with its "update.app", starts the new
// launcher and ends this process. On an error the running bundle is back
// where it was (a failure to put it back is logged); nothing returns
// otherwise, but a stand-in `exit`. The end skips every destructor, so
// whatever the update made in `temp_dir` goes on the way: the package, and
// its folder when that holds nothing else, once unpacked; the extraction
// folder before the new launcher starts; the folder with the old bundle,
// kept to put it back should the start fail, once the start has worked.
std::expected<void, UpdateError> apply_update(const fs::path& package,
                                              const Environment& environment);

// Starts the running executable again with this process's arguments and
// ends this process with status 0; returns only when that failed.
std::expected<void, UpdateError> restart_launcher();

}  // namespace backend::update
