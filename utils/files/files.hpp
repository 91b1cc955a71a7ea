#pragma once

// File work of the launcher: atomic writes and JSON files, task records
// handed from planning to execution, directory walks, copies and removal, the
// download check and hashing, and zip extraction.
//
// Every operation is a task that runs inside the caller's coroutine; the
// file-system calls themselves run on the runtime's pool for blocking work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "utils/async/progress.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"
#include "utils/text/vec_either_untagged.hpp"

namespace utils::files {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Errors

// A failed file-system call: the operating system's error and, when known, the
// path it was about.
struct IoError {
    std::error_code code;
    fs::path path;

    // The operating system's message, with the path in parentheses when known.
    std::string message() const;
    std::string debug() const;
    bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }
    bool operator==(const IoError&) const = default;
};

struct CopyFileError {
    enum class Kind { SourceNotFile, Io };
    Kind kind;
    std::variant<fs::path, IoError> source;  // SourceNotFile: the source; Io

    static CopyFileError source_not_file(fs::path source);
    static CopyFileError from_io(IoError io);
    // "Source path is not a file: {}" / "file I/O failed while copying file: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const CopyFileError&) const = default;
};

struct CopyFilesError {
    enum class Kind { CopyFile };
    Kind kind = Kind::CopyFile;
    CopyFileError copy;

    // "one or more file copy operations failed: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const CopyFilesError&) const = default;
};

struct GetFilesInDirError {
    enum class Kind { Io };
    Kind kind = Kind::Io;
    IoError io;

    // "failed to get files in dir: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const GetFilesInDirError&) const = default;
};

struct HashFilesError {
    enum class Kind { Io };
    Kind kind = Kind::Io;
    IoError io;

    // "failed while hashing files: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const HashFilesError&) const = default;
};

struct GetDownloadTasksError {
    enum class Kind { Io, HashFiles };
    Kind kind;
    std::variant<IoError, HashFilesError> source;

    static GetDownloadTasksError from_io(IoError io);
    static GetDownloadTasksError from_hash(HashFilesError hash);
    // "failed while reading local files for download checks: {}" /
    // "failed while hashing local files for download checks: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const GetDownloadTasksError&) const = default;
};

struct ExtractZipError {
    enum class Kind { Io, Zip };
    Kind kind;
    // The cause's message: the operating system's error or the failed read of
    // an entry's data for Io; for Zip, what is wrong with the archive or its
    // entry followed by the archive's path in parentheses.
    std::string cause;

    // "file I/O failed while extracting zip archive: {}" /
    // "failed to read zip archive: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const ExtractZipError&) const = default;
};

// What a downloaded body or file should hold. Parts left unset are not
// checked; an empty SHA-1 counts as unset (it cannot be verified), and the
// digest is compared without regard to letter case, since both cases spell
// the same digest.
struct ExpectedContent {
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha1{};
    bool operator==(const ExpectedContent&) const = default;
};

// Downloaded bytes that are not what was expected.
struct ContentMismatch {
    enum class Kind {
        Short,  // the body ended before the expected size
        Long,   // the body went on past the expected size (reading stopped there)
        Sha1,   // the size was right or unknown, the digest was not
    };
    // The sizes of Short and Long; for Long `actual` is the bytes read when
    // reading stopped.
    struct Sizes {
        std::uint64_t expected;
        std::uint64_t actual;
        bool operator==(const Sizes&) const = default;
    };
    // The digests of Sha1.
    struct Digests {
        std::string expected;
        std::string actual;
        bool operator==(const Digests&) const = default;
    };
    Kind kind;
    std::variant<Sizes, Digests> source{};

    const Sizes* sizes() const { return std::get_if<Sizes>(&source); }

    // "the body ended after 10 of 16 bytes" /
    // "the body is longer than the expected 16 bytes" /
    // "expected SHA-1 {}, got {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const ContentMismatch&) const = default;
};

struct ReadFileParsedError {
    enum class Kind { Io, Json };
    Kind kind;
    std::variant<IoError, json::Error> source;

    static ReadFileParsedError from_io(IoError io);
    static ReadFileParsedError from_json(json::Error json);
    // "failed to read JSON file from disk: {}" /
    // "failed to parse JSON file from disk: {}"
    std::string message() const;
    std::string debug() const;
    // A missing file: callers that start empty without one test this.
    bool is_not_found() const {
        const auto* io = std::get_if<IoError>(&source);
        return io != nullptr && io->is_not_found();
    }
    bool operator==(const ReadFileParsedError&) const = default;
};

struct WriteFileJsonError {
    enum class Kind { Io, Json };
    Kind kind;
    std::variant<IoError, json::Error> source;

    static WriteFileJsonError from_io(IoError io);
    static WriteFileJsonError from_json(json::Error json);
    // "failed to write JSON file to disk: {}" / "failed to serialize JSON payload: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const WriteFileJsonError&) const = default;
};

struct FetchFileParsedError {
    enum class Kind { Http, Json, Mismatch };
    Kind kind;
    // Http: sending, an error status, or reading the body.
    std::variant<http::Error, json::Error, ContentMismatch> source;

    static FetchFileParsedError from_http(http::Error http);
    static FetchFileParsedError from_json(json::Error json);
    static FetchFileParsedError from_mismatch(ContentMismatch mismatch);
    // "network request failed while fetching JSON file: {}" /
    // "failed to parse downloaded JSON: {}" /
    // "downloaded JSON does not match its expected size or SHA-1: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const FetchFileParsedError&) const = default;
};

struct DownloadFileParsedError {
    enum class Kind { Http, Json, Io, Mismatch };
    Kind kind;
    std::variant<http::Error, json::Error, IoError, ContentMismatch> source;

    static DownloadFileParsedError from_fetch(FetchFileParsedError fetch);
    static DownloadFileParsedError from_io(IoError io);
    // "network request failed while fetching JSON file: {}" /
    // "failed to parse downloaded JSON: {}" /
    // "file I/O failed while saving downloaded JSON file: {}" /
    // "downloaded JSON does not match its expected size or SHA-1: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const DownloadFileParsedError&) const = default;
};

// The error of `download_file`, and of streaming a body into a file for the
// adaptive downloader, which words it as its own error of the same name
// (utils::adaptive_download::DownloadFileError) with the task's URL or path.
struct DownloadFileError {
    enum class Kind {
        Http,      // sending, the status, or a piece of the body
        Io,        // the folders, the file, a write, the close or the rename
        Mismatch,  // not what the expected content says
    };
    Kind kind;
    std::variant<http::Error, IoError, ContentMismatch> source;

    static DownloadFileError from_http(http::Error http);
    static DownloadFileError from_io(IoError io);
    static DownloadFileError from_mismatch(ContentMismatch mismatch);
    // "network request failed while downloading file: {}" /
    // "file I/O failed while downloading file: {}" /
    // "downloaded file does not match its expected size or SHA-1: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const DownloadFileError&) const = default;
};

// ---------------------------------------------------------------------------
// Task records

// One file that must exist on disk.
struct CheckTask {
    url::Url url;  // where it is fetched from when missing or damaged
    // The expected SHA-1 as 40 lower-case hexadecimal digits; compared as
    // exact text, so an upper-case digest never matches. An empty text
    // cannot be verified and counts as damaged at every check.
    std::optional<std::string> sha1;
    fs::path path;  // absolute
    std::optional<std::uint64_t> size;
    bool operator==(const CheckTask&) const = default;
};

// One file to fetch.
struct DownloadTask {
    url::Url url;
    fs::path path;  // absolute path of the final file
    std::optional<std::uint64_t> size;
    // The check's expected SHA-1, so the downloaded bytes can be verified
    // before they replace the target.
    std::optional<std::string> sha1;
    bool operator==(const DownloadTask&) const = default;
};

struct CopyTask {
    fs::path source;
    fs::path target;
    bool operator==(const CopyTask&) const = default;
};

// A file or a whole directory tree to remove with `remove_file_or_dir`.
struct DeleteTask {
    fs::path path;
    bool operator==(const DeleteTask&) const = default;
};

// The format of a configuration file. In JSON "json", "yaml", "toml" or
// "properties", exactly.
enum class ConfigType { Json, Yaml, Toml, Properties };

// "Json", "Yaml", "Toml", "Properties": the names configuration errors use.
std::string_view debug_name(ConfigType type);

// One edit of a configuration file: the value to write at the key path,
// whose steps are entry names (object keys, table or key names, property
// names) or list indices.
struct ConfigOption {
    std::vector<vec_either_untagged::EitherUntagged> key;
    json::Value value;  // any JSON value, null included
    bool operator==(const ConfigOption&) const = default;
};

// One configuration file to edit, its options applied in order.
struct ConfigOptionTask {
    fs::path path;  // absolute
    std::vector<ConfigOption> options;
    ConfigType config_type = ConfigType::Json;
    bool operator==(const ConfigOptionTask&) const = default;
};

// Computing a digest over a record's JSON form failed.
struct HashStructError {
    enum class Kind { Serialize };
    Kind kind = Kind::Serialize;
    json::Error cause;

    // "failed to serialize value for hashing: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const HashStructError&) const = default;
};

// ---------------------------------------------------------------------------
// Temporary files and replacement

// A temporary file removed when its guard is destroyed while still armed. The
// owner disarms it by taking the path out once the file has reached its place.
class TempFileGuard {
  public:
    explicit TempFileGuard(std::optional<fs::path> path = std::nullopt) : path_(std::move(path)) {}
    ~TempFileGuard();
    TempFileGuard(TempFileGuard&& other) noexcept : path_(other.take()) {}
    TempFileGuard& operator=(TempFileGuard&& other) noexcept;
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    // Disarms the guard and hands the path back.
    std::optional<fs::path> take() noexcept { return std::exchange(path_, std::nullopt); }
    const std::optional<fs::path>& path() const noexcept { return path_; }

  private:
    std::optional<fs::path> path_;
};

// The target's file name followed by ".tmp.", the process id, "." and the
// nanoseconds since the Unix epoch, in the staging folder when the target
// lies below that folder's parent (the data directory), else beside the
// target. The number is also made unique within the process, so two calls
// never give the same name. Staged temporaries go when the staging folder
// is cleared at start-up, so an interrupted write leaves nothing behind;
// `replace_file_sync` and its callers fall back to a `RecordedTempBeside`
// where the rename cannot cross file systems.
fs::path temp_path_for(const fs::path& target);
// Sets the staging folder of `temp_path_for` for the rest of the process
// (the data directory's `.tmp`, once it has been cleared).
void set_staging_dir(fs::path dir);

// The folder of the staging folder that holds the records of
// `RecordedTempBeside`.
inline constexpr std::string_view TEMP_RECORDS_DIR = "beside";

// The temporary beside its target of a write that cannot stage its bytes
// because the target's folder is on another file system than the staging
// folder (a folder linked in from elsewhere): named as `temp_path_for` names
// it, but where clearing the staging folder cannot reach it. For a target
// below the data directory it is recorded before anything is written there:
// a file of the staging folder's `TEMP_RECORDS_DIR` holds its absolute path
// followed by a line feed, so the next start removes what a crash or a kill
// left (`remove_recorded_temps`). The record goes with this value; the file
// itself is the owner's to rename or remove. A record that cannot be written
// is logged, and the write goes on without one.
class RecordedTempBeside {
  public:
    explicit RecordedTempBeside(const fs::path& target);
    ~RecordedTempBeside();
    RecordedTempBeside(const RecordedTempBeside&) = delete;
    RecordedTempBeside& operator=(const RecordedTempBeside&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    fs::path record_;  // empty: not recorded
};

// Removes the temporaries that the records in `moved` name: a staging
// folder that start-up moved aside in the data directory, before it is
// removed. A record is never taken on trust: only a regular file (not a
// link) at an absolute path below the data directory, without "." or ".."
// components, named as `temp_path_for` names temporaries for a process that
// no longer runs, is removed; a record cut short (no line feed at its end)
// or of more than one line is passed over. Reads the records only, never the
// folders they name. A temporary left because its process still runs keeps
// its record: the same line goes into a new record of `staging`, the
// staging folder in force, so a later start removes it once that process
// has ended (a record that cannot be written there is logged). Gives the
// paths removed.
runtime::Task<std::vector<fs::path>> remove_recorded_temps(fs::path moved, fs::path staging);

// The process id of a file name that `temp_path_for` gives (a name, ".tmp.",
// a process id and a number, all digits), or none for any other name.
std::optional<std::uint32_t> temp_name_pid(std::string_view file_name);

// Removes the temporary files that writes interrupted by a crash or a kill
// left directly inside `dirs` (not below them): regular files named as
// `temp_path_for` names them, for a process that no longer runs
// (`process::is_running_process`: a thread's id names none), so the writes
// of a launcher still running are left alone. Nothing else is touched:
// links, folders and other names stay. A missing folder is skipped; a file
// that cannot be removed is logged and skipped. Gives the paths removed.
runtime::Task<std::vector<fs::path>> remove_interrupted_writes(std::vector<fs::path> dirs);

// Renames `temp` over `target` in one step: a reader sees the old file or the
// new one, never none. A directory at the target makes it fail.
runtime::Task<std::expected<void, IoError>> atomic_replace_file(fs::path temp, fs::path target);

// Writes `bytes` to `target` so that a reader finds the old file or the new
// one, never a part of either: the parent directories are created, the bytes
// go to the temporary file `temp_path_for(target)`, which is flushed to
// stable storage and then renamed over the target (the target is never
// removed first), and the folder is flushed after the rename so that the new
// name survives a power cut as well. With `mode`, the new file gets exactly
// that mode whatever the umask (0600 for secrets); without, 0666 less the
// umask. A failed write removes the temporary file; a failed rename leaves it
// (with the new bytes) and the old target in place. A folder that cannot be
// flushed is logged: the new file is in place all the same. `bytes` must
// stay alive until the write ends.
runtime::Task<std::expected<void, IoError>> write_file_atomic(
    fs::path target, std::string_view bytes, std::optional<fs::perms> mode = std::nullopt);

// Moves a file that could not be read or parsed aside, to its path followed
// by ".corrupt-" and the seconds since the Unix epoch, and gives that path.
// A backup never replaces an earlier one: when that name is taken, "-2",
// "-3", ... is added to it. Nothing at the path (its status cannot be read):
// none, nothing changed.
runtime::Task<std::expected<std::optional<fs::path>, IoError>> backup_corrupt_file(fs::path path);

// The whole file. A directory or a failed read gives its error.
runtime::Task<std::expected<std::string, IoError>> read_file(fs::path path);

// `read_file` on the calling thread, for callers that may block.
std::expected<std::string, IoError> read_file_sync(const fs::path& path);

// Reads the whole file and parses it as one JSON document of type T.
template <class T>
runtime::Task<std::expected<T, ReadFileParsedError>> read_file_parsed(fs::path path) {
    auto bytes = co_await read_file(std::move(path));
    if (!bytes) {
        co_return std::unexpected(ReadFileParsedError::from_io(std::move(bytes.error())));
    }
    auto parsed = json::from_str<T>(*bytes);
    if (!parsed) {
        co_return std::unexpected(ReadFileParsedError::from_json(std::move(parsed.error())));
    }
    co_return std::move(*parsed);
}

namespace detail {
runtime::Task<std::expected<void, WriteFileJsonError>> write_json_text(
    fs::path target, std::expected<std::string, json::Error> text);
}  // namespace detail

// Writes `value` as compact JSON (no white space at all) with
// `write_file_atomic`; the value is serialised at the call. Callers that want
// indented JSON serialise it themselves and call `write_file_atomic`.
template <class T>
runtime::Task<std::expected<void, WriteFileJsonError>> write_file_json(fs::path target,
                                                                       const T& value) {
    return detail::write_json_text(std::move(target), json::to_string(value));
}

namespace detail {

// GET `url` with `client` (an error status fails), the whole body, checked
// against `expected` before it is handed back.
runtime::Task<std::expected<std::string, FetchFileParsedError>> fetch_body(
    http::Client client, url::Url url, ExpectedContent expected);

template <class T>
runtime::Task<std::expected<T, FetchFileParsedError>> parse_fetched(
    runtime::Task<std::expected<std::string, FetchFileParsedError>> fetch) {
    auto body = co_await std::move(fetch);
    if (!body) {
        co_return std::unexpected(std::move(body.error()));
    }
    auto parsed = json::from_str<T>(*body);
    if (!parsed) {
        co_return std::unexpected(FetchFileParsedError::from_json(std::move(parsed.error())));
    }
    co_return std::move(*parsed);
}

template <class T>
runtime::Task<std::expected<T, DownloadFileParsedError>> store_fetched(
    runtime::Task<std::expected<std::string, FetchFileParsedError>> fetch, fs::path target) {
    auto body = co_await std::move(fetch);
    if (!body) {
        co_return std::unexpected(DownloadFileParsedError::from_fetch(std::move(body.error())));
    }
    auto parsed = json::from_str<T>(*body);
    if (!parsed) {
        co_return std::unexpected(DownloadFileParsedError::from_fetch(
            FetchFileParsedError::from_json(std::move(parsed.error()))));
    }
    auto written = co_await write_file_atomic(std::move(target), *body);
    if (!written) {
        co_return std::unexpected(DownloadFileParsedError::from_io(std::move(written.error())));
    }
    co_return std::move(*parsed);
}

}  // namespace detail

// Fetches `url` and parses the body as T; nothing is stored. A body that is
// not what `expected` says is refused before it is parsed.
template <class T>
runtime::Task<std::expected<T, FetchFileParsedError>> fetch_file_parsed(
    http::Client client, url::Url url, ExpectedContent expected = {}) {
    return detail::parse_fetched<T>(
        detail::fetch_body(std::move(client), std::move(url), std::move(expected)));
}

// Fetches and parses as `fetch_file_parsed`, and only then stores the body,
// byte for byte as received, at `target` with `write_file_atomic`. A body
// that does not parse, or is not what `expected` says, is never saved.
template <class T>
runtime::Task<std::expected<T, DownloadFileParsedError>> download_file_parsed(
    http::Client client, url::Url url, fs::path target, ExpectedContent expected = {}) {
    return detail::store_fetched<T>(
        detail::fetch_body(std::move(client), std::move(url), std::move(expected)),
        std::move(target));
}

// Streams the body of `url` into a temporary file beside `target` (one
// piece in memory at a time), checks it against `expected`, and renames it
// over the target. On any failure, or when the call is abandoned, the
// temporary file is removed and the target is left as it was; a directory at
// the target is never replaced.
runtime::Task<std::expected<void, DownloadFileError>> download_file(http::Client client,
                                                                    url::Url url, fs::path target,
                                                                    ExpectedContent expected = {});

// The same for one task of the download check: its URL, its path, and its
// size and SHA-1 as what the body must hold.
inline runtime::Task<std::expected<void, DownloadFileError>> download_file(
    http::Client client, const DownloadTask& task) {
    return download_file(std::move(client), task.url, task.path,
                         ExpectedContent{task.size, task.sha1});
}

// ---------------------------------------------------------------------------
// Directory walks

enum class FileType { Regular, Directory, Symlink, Other };

// One entry of a listing: the listed directory joined with the entry's name,
// and the entry's own type (a symbolic link is reported as a link).
struct DirEntry {
    fs::path path;
    FileType type;
    bool operator==(const DirEntry&) const = default;
};

// The entries of `dir`; a path that is not a directory, or one that vanishes
// meanwhile, gives an empty list. An entry that vanishes while the directory
// is listed is left out; the other entries are still listed.
runtime::Task<std::expected<std::vector<DirEntry>, IoError>> list_dir_shallow(fs::path dir);

// Every entry below `root`, breadth first. Symbolic links are listed but never
// entered; an entry that vanishes during the walk is left out.
runtime::Task<std::expected<std::vector<DirEntry>, IoError>> collect_entries_bfs(fs::path root);

// The regular files below `root` in walk order (no links, no special files).
runtime::Task<std::expected<std::vector<fs::path>, IoError>> collect_files_recursive(fs::path root);

// A regular file gives itself, a directory its regular files; a path that
// cannot be queried, or of another kind, gives an empty list.
runtime::Task<std::expected<std::vector<fs::path>, GetFilesInDirError>> get_files_in_dir(
    fs::path path);

// The regular files below `root` that are not in `ignored` (paths compared
// component by component). Any failure counts as an empty tree.
runtime::Task<std::vector<fs::path>> get_files_ignore_paths(fs::path root,
                                                            std::unordered_set<fs::path> ignored);

// ---------------------------------------------------------------------------
// Removal and copies

// Removes a regular file, or a directory with its whole tree. Symbolic links
// are never followed: a link is removed as a link and its target stays. A
// missing path, a broken link or a special file is left alone (success).
// Whatever is already gone when the removal reaches it counts as removed, so
// two removals of one tree at once both succeed.
runtime::Task<std::expected<void, IoError>> remove_file_or_dir(fs::path path);

// Copies `source` over `target` unless the target already holds the same
// bytes. The copy goes to a temporary file beside the target, gets the mode
// 0644 and replaces the target in one rename; a failed copy removes its
// temporary file again.
runtime::Task<std::expected<void, CopyFileError>> copy_file_if_different(CopyTask task);

namespace detail {
runtime::Task<std::expected<void, CopyFilesError>> copy_files_if_different(
    std::vector<CopyTask> tasks, const progress::ProgressTracker& tracker);
}

// Runs the copies with at most 8 at a time; the tracker counts tasks. Stops at
// the first failure; copies still running then are abandoned.
template <progress::Tracker T>
runtime::Task<std::expected<void, CopyFilesError>> copy_files_if_different(
    std::vector<CopyTask> tasks, T tracker) {
    co_return co_await detail::copy_files_if_different(std::move(tasks), tracker);
}

void log_copy_tasks(std::string_view reason, std::string_view instance,
                    const std::vector<CopyTask>& tasks);

// ---------------------------------------------------------------------------
// Hashing

// The SHA-1 of a file's bytes as 40 lower-case hexadecimal digits.
runtime::Task<std::expected<std::string, IoError>> hash_file(fs::path path);

namespace detail {
runtime::Task<std::expected<std::vector<std::string>, HashFilesError>> hash_files(
    std::vector<fs::path> paths, const progress::ProgressTracker& tracker);
}

// The digests of `paths` in input order, hashing up to one file per online
// processor at a time. The tracker counts files and is finished at the end,
// also after a failure.
template <progress::Tracker T>
runtime::Task<std::expected<std::vector<std::string>, HashFilesError>> hash_files(
    std::vector<fs::path> paths, T tracker) {
    co_return co_await detail::hash_files(std::move(paths), tracker);
}

// ---------------------------------------------------------------------------
// The download check

// Decides whether one file needs a download: missing, not a regular file, of
// another size than expected, or (with an expected SHA-1) of other bytes. The
// result carries the check's url, path, size and SHA-1; none means the file
// is in order. Reports no progress.
runtime::Task<std::expected<std::optional<DownloadTask>, IoError>> get_download_task(
    CheckTask task);

namespace detail {
runtime::Task<std::expected<std::vector<DownloadTask>, GetDownloadTasksError>> get_download_tasks(
    std::vector<CheckTask> tasks, const progress::ProgressTracker& tracker);
}

// The same decision for a whole list. Each distinct path is queried once and
// hashed at most once (hashing in parallel); two tasks for one path give at
// most one download, with the later task's url, size and SHA-1. The result
// keeps the order in which paths first appear. Progress counts the files
// hashed; an empty list makes no tracker call at all.
template <progress::Tracker T>
runtime::Task<std::expected<std::vector<DownloadTask>, GetDownloadTasksError>> get_download_tasks(
    std::vector<CheckTask> tasks, T tracker) {
    co_return co_await detail::get_download_tasks(std::move(tasks), tracker);
}

// Debug lines "{reason} for instance '{instance}' check[{i}]: {url} -> {path}".
void log_check_tasks(std::string_view reason, std::string_view instance,
                     const std::vector<CheckTask>& tasks);

// The info line "{reason} for instance '{instance}': checked {n} file(s), {m}
// need download", then a debug line per download task.
void log_download_tasks(std::string_view reason, std::string_view instance,
                        std::size_t checked_count, const std::vector<DownloadTask>& tasks);

// The error of `read_or_download_parsed`: the step that failed, with the
// error of that step.
struct ReadOrDownloadParsedError {
    enum class Kind { Check, Read, Download };
    Kind kind;
    // Check: the download check; Read: the file on disk; Download.
    std::variant<GetDownloadTasksError, ReadFileParsedError, DownloadFileParsedError> source;

    // "failed to check local JSON file: {}" /
    // "failed to read local JSON file: {}" /
    // "failed to download JSON file: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const ReadOrDownloadParsedError&) const = default;
};

// The file of `check` parsed as T: read from disk while the download check
// finds it in order, otherwise downloaded from the check's URL as
// `download_file_parsed` does, with the check's size and SHA-1 as what the
// body must hold. A file on disk that does not parse is an error, not a
// reason to download it again.
template <class T>
runtime::Task<std::expected<T, ReadOrDownloadParsedError>> read_or_download_parsed(
    http::Client client, CheckTask check) {
    using Error = ReadOrDownloadParsedError;
    // Named values rather than temporaries inside the awaits: GCC 12 destroys
    // some temporaries of a co_await expression twice.
    fs::path path = check.path;
    auto task = co_await get_download_task(std::move(check));
    if (!task) {
        co_return std::unexpected(
            Error{Error::Kind::Check, GetDownloadTasksError::from_io(std::move(task.error()))});
    }
    if (!*task) {
        auto local = co_await read_file_parsed<T>(std::move(path));
        if (!local) {
            co_return std::unexpected(Error{Error::Kind::Read, std::move(local.error())});
        }
        co_return std::move(*local);
    }
    ExpectedContent expected{(*task)->size, (*task)->sha1};
    auto fetched = co_await download_file_parsed<T>(std::move(client), std::move((*task)->url),
                                                    std::move((*task)->path), std::move(expected));
    if (!fetched) {
        co_return std::unexpected(Error{Error::Kind::Download, std::move(fetched.error())});
    }
    co_return std::move(*fetched);
}

// ---------------------------------------------------------------------------
// Zip extraction

// Unpacks the zip archive at `archive_path` into `destination`, entry by
// entry. Entries whose names would leave the destination, or that are not
// text, are skipped; with `skip_meta_inf` so are the entries below a first
// component "META-INF". Each file is written to a temporary file and renamed
// into place, so a failed entry leaves no partial file at its path. Unix
// permission bits an entry records are applied (reduced by the umask).
// An entry skipped for its name is logged with the archive's path. An
// archive that writes more than `limits` allow fails with `Zip`, and what it
// made is removed; an entry whose recorded size already passes what is left
// is refused before anything is written for it.
struct ZipLimits {
    // Far more than natives jars or a Java runtime hold.
    std::uint64_t max_bytes = 1ull << 30;
    std::uint64_t max_entries = 65536;
};
runtime::Task<std::expected<void, ExtractZipError>> extract_zip(fs::path archive_path,
                                                                fs::path destination,
                                                                bool skip_meta_inf,
                                                                ZipLimits limits = {});

// `extract_zip` on the calling thread, for callers that may block.
std::expected<void, ExtractZipError> extract_zip_sync(const fs::path& archive_path,
                                                      const fs::path& destination,
                                                      bool skip_meta_inf, ZipLimits limits = {});

// The relative path an entry name is extracted to, made only of ordinary
// components ("." and empty pieces dropped), or none when the name must not be
// extracted: absolute, with a ".." component, with nothing left, or holding a
// NUL or a backslash.
std::optional<fs::path> sanitize_zip_entry_path(std::string_view name);

}  // namespace utils::files

template <>
struct utils::json::Enum<utils::files::ConfigType> {
    static constexpr std::array<std::string_view, 4> texts = {"json", "yaml", "toml", "properties"};
};

// An object with "key" and "value", both required, or the two-element array
// form; the key in either shape of `VecOrSingle`.
template <>
struct utils::json::Record<utils::files::ConfigOption> {
    using T = utils::files::ConfigOption;
    static constexpr std::string_view name = "ConfigOption";
    static constexpr auto fields =
        std::tuple{field("key", &T::key).with<utils::vec_either_untagged::VecOrSingle>(),
                   field("value", &T::value)};
};
