#pragma once

// The self-tuning parallel downloader.
//
// `download_files` fetches a list of files with many requests in flight and
// tunes that number while it runs: it starts with 4, adds one while recent
// downloads succeed quickly, takes a quarter away after failures, retries
// transient failures, and gives up when failures go on at a single download
// in flight. Each body is streamed into a uniquely named file in a staging
// folder, hashed as it arrives, checked against the size and SHA-1 the task
// expects, and only then renamed onto its target. Targets must lie inside
// the batch's root, and only a regular file (or a link) at a target is ever
// replaced.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "utils/async/progress.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/net/http.hpp"

namespace utils::adaptive_download {

namespace fs = std::filesystem;

inline constexpr std::size_t INITIAL_CONCURRENCY = 4;
inline constexpr std::size_t MIN_CONCURRENCY = 1;
inline constexpr std::size_t MAX_CONCURRENCY = 50;
// Results older than this leave the window the limit is tuned on.
inline constexpr std::chrono::seconds WINDOW{2};
// The limit is reconsidered after every fifth finished download.
inline constexpr std::uint64_t ADJUST_EVERY = 5;
// For a raise, the window's success rate must be above this ...
inline constexpr double MIN_SUCCESS_RATE = 0.9;
// ... and the mean time of its successes below this, in milliseconds.
inline constexpr double MAX_MEAN_MS = 2000.0;
// Failing adjustment rounds at the minimum limit that end the batch.
inline constexpr std::uint64_t MAX_TIMEOUTS_AT_MIN = 2;
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{4};
// The longest wait for a response's headers or for the next piece of its body.
inline constexpr std::chrono::seconds CHUNK_TIMEOUT{4};
// The one error status that is worth trying again.
inline constexpr std::uint16_t TRANSIENT_STATUS = 523;

// The failure of one download attempt.
struct DownloadFileError {
    enum class Kind {
        Http,             // url, the client's error: sending, an error status, or reading the body
        Io,               // path, the system's error
        ChunkTimeout,     // url: no headers or no next piece within CHUNK_TIMEOUT
        MissingTempFile,  // path
        Mismatch,         // url, the mismatch: the body is not what the task expects
        OutsideRoot,      // path, the root: the target is not a plain path inside the root
        TargetNotFile,    // path: something other than a regular file is at the target
    };
    Kind kind;
    // What the message names: the task's URL without user name and password
    // (Http, ChunkTimeout, Mismatch), else a path in display form.
    std::string subject{};
    // Http: http::Error; Io: the system's error; Mismatch; OutsideRoot: the
    // root in display form.
    std::variant<std::monostate, http::Error, std::error_code, files::ContentMismatch, std::string>
        source{};

    // "network request failed while downloading {url}: {}"
    // "file I/O failed while downloading {path}: {}"
    // "timed out while waiting for download chunk from {url}: deadline has elapsed"
    // "temporary file {path} does not exist after download"
    // "downloaded {url} does not match its expected size or SHA-1: {}"
    // "refusing to download to {path}: it is not a path inside {root}"
    // "refusing to replace {path} with a download: it is not a regular file"
    std::string message() const;
    std::string debug() const;
    bool operator==(const DownloadFileError&) const = default;
};

// Whether the attempt may be repeated: a stalled or refused connection, a
// reset or early close, a time-out, the status 523, or a body that ended
// short. An error status other than 523, a refused scheme, a file-system
// failure, a body longer than expected or of the wrong SHA-1, and an unsafe
// or occupied target are fatal.
bool is_transient(const DownloadFileError& error);

// The failure of a batch.
struct AdaptiveDownloadError {
    enum class Kind {
        ConnectionTimeout,               // the latest transient error
        ConnectionTimeoutWithoutSource,  //
        ClientBuild,                     // the client's error
        TmpDir,                          // the system's error about the staging folder
        Download,                        // the fatal error
    };
    Kind kind;
    std::variant<std::monostate, DownloadFileError, http::Error, files::IoError> source{};

    // The attempt's error of ConnectionTimeout and Download.
    const DownloadFileError* download_error() const {
        return std::get_if<DownloadFileError>(&source);
    }

    // "connection timed out after retries; latest error: {}"
    // "connection timed out after retries"
    // "failed to build HTTP client for adaptive downloader: {}"
    // "failed to create temp dir {}: {}"
    // "download failed: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const AdaptiveDownloadError&) const = default;
};

namespace detail {
struct BatchStats;
runtime::Task<std::expected<void, AdaptiveDownloadError>> download_files(
    std::vector<files::DownloadTask> tasks, fs::path staging_dir, std::optional<fs::path> root,
    const progress::ProgressTracker& tracker, BatchStats* stats);
}  // namespace detail

// Downloads every task to its target, staging the bodies in `staging_dir`
// (created when missing; the data directory's ".tmp"). Every target must be
// a path without "." or ".." components strictly inside `root`, by default
// the staging folder's parent (the data directory); a list that names
// another place fails before anything is fetched.
//
// Progress counts bytes when every task has a size, else files; the tracker
// is never finished here. An empty list does nothing at all. Cancelling the
// call stops every download in flight; their temporary files are removed
// before it ends.
template <progress::Tracker T>
runtime::Task<std::expected<void, AdaptiveDownloadError>> download_files(
    std::vector<files::DownloadTask> tasks, fs::path staging_dir, T tracker,
    std::optional<fs::path> root = std::nullopt) {
    co_return co_await detail::download_files(std::move(tasks), std::move(staging_dir),
                                              std::move(root), tracker, nullptr);
}

}  // namespace utils::adaptive_download
