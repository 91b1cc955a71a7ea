/*
 * Replaces, copies, lists and removes files, handing blocking work to the blocking pool and
 * returning failures as values. New content goes to a uniquely named temporary that is then
 * renamed over its target. Temporaries for targets below the data directory go to the staging
 * folder, a mutex-guarded setting that affects only names asked for after it is set. A temporary
 * that must sit beside such a target is first noted in a record inside that folder. Names carry
 * the writer's process id, which the two clean-up passes use to spare files whose writer still
 * runs. Copies build on the same replacement step, and the recursive walks share one breadth-first
 * listing.
 */
#include "utils/files/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "utils/error.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/paths.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/process.hpp"

using utils::runtime::Task;

namespace utils::files {

// ---------------------------------------------------------------------------
// Errors

namespace detail {

// The `extern` declaration in detail.hpp is what gives this constant external linkage; without it
// in view, a namespace-scope const would be private to this source and the module's other sources
// would fail to link.
const logging::Logger LOG("utils::files");

IoError io_error(std::error_code code, const fs::path& path) {
    return IoError{code, path};
}

// Call this straight after the failed call, since any library call in between may overwrite errno.
// Pass a path object that already exists, because building one in the argument can allocate and so
// change errno too.
IoError last_os_error(const fs::path& path) {
    return IoError{std::error_code(errno, std::system_category()), path};
}

}  // namespace detail

using detail::io_error;
using detail::last_os_error;

// The path is optional: with one the text reads like "No such file or directory (/a/b)", without
// one the parentheses are dropped.
std::string IoError::message() const {
    if (path.empty()) {
        return code.message();
    }
    return fmt::format("{} ({})", code.message(), path.string());
}

std::string IoError::debug() const {
    return fmt::format("Os {{ code: {}, message: \"{}\", path: \"{}\" }}", code.value(),
                       code.message(), path.string());
}

// This factory and `from_io` keep the kind and the variant in step: a path goes with
// SourceNotFile, an IoError with Io. `message` and `debug` look at the variant alone, and their
// std::get would throw if it held neither.
CopyFileError CopyFileError::source_not_file(fs::path source) {
    return CopyFileError{Kind::SourceNotFile, std::move(source)};
}

CopyFileError CopyFileError::from_io(IoError io) {
    return CopyFileError{Kind::Io, std::move(io)};
}

std::string CopyFileError::message() const {
    if (const auto* path = std::get_if<fs::path>(&source)) {
        return error::with_cause("Source path is not a file", path->string());
    }
    return error::with_cause("file I/O failed while copying file",
                             std::get<IoError>(source).message());
}

std::string CopyFileError::debug() const {
    if (const auto* path = std::get_if<fs::path>(&source)) {
        return fmt::format("SourceNotFile(\"{}\")", path->string());
    }
    return fmt::format("Io({})", std::get<IoError>(source).debug());
}

std::string CopyFilesError::message() const {
    return error::with_cause("one or more file copy operations failed", copy.message());
}

std::string CopyFilesError::debug() const {
    return fmt::format("CopyFile({})", copy.debug());
}

std::string_view debug_name(ConfigType type) {
    switch (type) {
        case ConfigType::Json:
            return "Json";
        case ConfigType::Yaml:
            return "Yaml";
        case ConfigType::Toml:
            return "Toml";
        case ConfigType::Properties:
            return "Properties";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // that warn about unhandled enumerators can point here when a type is added.
    return "Unknown";
}

std::string HashStructError::message() const {
    return error::with_cause("failed to serialize value for hashing", cause.text());
}

// `{:?}` adds the quotes and escapes the text, so a quote or line feed in the cause stays on one
// readable line.
std::string HashStructError::debug() const {
    return fmt::format("Serialize({:?})", cause.text());
}

std::string GetFilesInDirError::message() const {
    return error::with_cause("failed to get files in dir", io.message());
}

std::string GetFilesInDirError::debug() const {
    return fmt::format("Io({})", io.debug());
}

// ---------------------------------------------------------------------------
// Temporary files and replacement

TempFileGuard::~TempFileGuard() {
    // An empty `path_` means the file was handed over with `take`. The error is dropped because a
    // destructor has no way to report it, and a file that is already gone is no error for
    // fs::remove.
    if (path_) {
        std::error_code ignored;
        fs::remove(*path_, ignored);
    }
}

TempFileGuard& TempFileGuard::operator=(TempFileGuard&& other) noexcept {
    if (this != &other) {
        // The current path moves into `old`, whose destructor removes that file at the end of this
        // block. Overwriting `path_` directly would leave the earlier temporary on disk with no
        // owner.
        TempFileGuard old(std::move(*this));
        path_ = other.take();
    }
    return *this;
}

namespace {

// The staging folder temporaries of writes below its parent go to.
std::mutex staging_mutex;
// Unset until `set_staging_dir` runs; until then temporaries are made beside their targets. Read
// and written only under `staging_mutex`.
std::optional<fs::path> staging_dir;

// The staging folder for a target below the data directory; none for any
// other target.
std::optional<fs::path> staging_for(const fs::path& target) {
    std::lock_guard lock(staging_mutex);
    if (!staging_dir) {
        return std::nullopt;
    }
    // Only what lies below the parent: the parent itself is no file.
    auto relative = paths::rest_within(target.lexically_normal(), staging_dir->parent_path());
    // With staging in /data/staging, the target /data/a/b.json qualifies. /data itself leaves an
    // empty rest, and /data/a/ has no file name to build a temporary's name from, so both get
    // none.
    if (!relative || relative->empty() || target.filename().empty()) {
        return std::nullopt;
    }
    return *staging_dir;
}

// The staging folder, or `sub` inside it, made again when something removed
// it.
std::expected<fs::path, IoError> make_staging(const fs::path& staging, std::string_view sub = {}) {
    auto make = [](fs::path dir) -> std::expected<fs::path, IoError> {
        // mkdir makes one level only, so the parent must exist. EEXIST counts as success, which
        // lets threads and processes race to make the same folder; if something other than a
        // directory has that name, the error shows up when a file is opened inside.
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(detail::last_os_error(dir));
        }
        return dir;
    };
    // The staging folder comes first, because `sub` cannot be made inside a missing parent.
    auto made = make(staging);
    if (!made || sub.empty()) {
        return made;
    }
    return make(staging / sub);
}

fs::path unique_temp_name(const fs::path& target, const fs::path& dir);

fs::path temp_path_beside(const fs::path& target) {
    return unique_temp_name(target, target.parent_path());
}

// Writes `line` into a new record file of `staging`'s records folder, named
// for this process and a number none of its records had, so it never takes
// the place of another record, of this process or of an earlier one with
// the same id.
std::expected<fs::path, IoError> write_record(const fs::path& staging, std::string_view line) {
    auto dir = make_staging(staging, TEMP_RECORDS_DIR);
    if (!dir) {
        return std::unexpected(dir.error());
    }
    static std::atomic<std::uint64_t> counter{0};
    for (;;) {
        fs::path record = *dir / fmt::format("{}.{}", ::getpid(), counter.fetch_add(1));
        // O_EXCL makes the existence check and the creation one step. If an earlier process with
        // id 42 left "42.0", the open fails with EEXIST and the loop tries "42.1". The counter
        // only moves forward, so threads of this process do not compete for one name.
        detail::Fd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(detail::last_os_error(record));
        }
        auto written = detail::write_all(fd.get(), line.data(), line.size(), record);
        // A close can report a write that failed late, so its error counts too, but it must not
        // replace an earlier write error.
        if (auto closed = fd.close(); written && closed) {
            written = std::unexpected(detail::io_error(closed, record));
        }
        if (!written) {
            ::unlink(record.c_str());
            // The partial record has been unlinked by now, so a failed call leaves no half-written
            // line for a later clean-up to read.
            return std::unexpected(written.error());
        }
        return record;
    }
}

// The line of a record: the temporary's absolute path and a line feed.
std::string record_line(const fs::path& temp) {
    // The line feed marks the record as complete: `recorded_temp` rejects text that does not end
    // in one, which is how it spots a writer that died halfway.
    return temp.native() + '\n';
}

// Records `temp`, about to be made beside `target`, in the staging folder;
// gives the record, or nothing when there is no staging folder for `target`
// or the record could not be written (logged).
fs::path record_temp(const fs::path& temp, const fs::path& target) {
    auto staging = staging_for(target);
    if (!staging) {
        return {};
    }
    // Recording is best effort. A failure is logged and turned into an empty path, so the write
    // itself goes on, only without a record for a later start to find.
    auto fail = [&](const IoError& error) {
        detail::LOG.warn("Failed to record the temporary file {}: {}", temp.string(),
                         error.message());
        return fs::path();
    };
    std::error_code ec;
    // The reader may run in another working directory, hence the absolute path. It must also be
    // normal, because `recorded_temp` rejects a path that differs from its normal form.
    fs::path absolute = fs::absolute(temp, ec).lexically_normal();
    if (ec) {
        return fail(detail::io_error(ec, temp));
    }
    auto record = write_record(*staging, record_line(absolute));
    if (!record) {
        return fail(record.error());
    }
    return *record;
}

}  // namespace

// Pass the folder without a trailing slash: lexically_normal keeps one, and parent_path would then
// give the folder itself instead of the data directory. The parent is what decides which targets
// are staged.
void set_staging_dir(fs::path dir) {
    std::lock_guard lock(staging_mutex);
    staging_dir = std::move(dir).lexically_normal();
}

fs::path temp_path_for(const fs::path& target) {
    // Beside the target when the staging folder cannot be made.
    if (auto staging = staging_for(target); staging && make_staging(*staging)) {
        // Only the name is chosen here; the caller creates the file. Targets with the same file
        // name in different folders can share the staging folder because the number in the name
        // differs.
        return unique_temp_name(target, *staging);
    }
    return temp_path_beside(target);
}

// `path_` must be declared before `record_`, as members are initialised in that order and the
// record is computed from the path. The record is written before a file exists at the path, so a
// process that dies between the two leaves a record without a file, not a file without a record.
RecordedTempBeside::RecordedTempBeside(const fs::path& target)
    : path_(temp_path_beside(target)), record_(record_temp(path_, target)) {}

// Removes the record only, not the temporary. The owner must have renamed or removed the file by
// now, or nothing is left that names it.
RecordedTempBeside::~RecordedTempBeside() {
    if (!record_.empty()) {
        ::unlink(record_.c_str());
    }
}

namespace {

fs::path unique_temp_name(const fs::path& target, const fs::path& dir) {
    // The clock alone repeats within one tick; never hand out a number twice.
    static std::atomic<std::uint64_t> last{0};
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number;
    // it is raised to 0 instead.
    auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()));
    std::uint64_t prev = last.load(std::memory_order_relaxed);
    std::uint64_t mine;
    do {
        // Takes the clock or one more than the last number, whichever is larger. If two calls both
        // read 500, the first gets 500 and the second 501; should the clock then fall back to 300,
        // the next gets 502. A failed exchange reloads `prev`, so the number is worked out again
        // from what the other thread took. Relaxed order is enough, since no other data is
        // published through `last`.
        mine = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, mine, std::memory_order_relaxed));
    auto name = target.filename().native();
    // For the target a.json, process 42 and number 1000 this gives "a.json.tmp.42.1000".
    // `temp_name_pid` parses this layout, so the two must change together or leftovers are no
    // longer recognised.
    name += fmt::format(".tmp.{}.{}", static_cast<std::uint32_t>(::getpid()), mine);
    // A bare file name has an empty parent, and its temporary then stays a bare name relative to
    // the working directory.
    return dir.empty() ? fs::path(std::move(name)) : dir / name;
}

}  // namespace

// Parses from the right, because the target's own name may contain dots. "a.json.tmp.42.1000"
// splits into the number 1000, the process id 42 and the stem "a.json.tmp", and gives 42.
std::optional<std::uint32_t> temp_name_pid(std::string_view name) {
    // <name>.tmp.<pid>.<number>
    auto all_digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto last_dot = name.rfind('.');
    if (last_dot == std::string_view::npos || !all_digits(name.substr(last_dot + 1))) {
        return std::nullopt;
    }
    auto head = name.substr(0, last_dot);
    auto pid_dot = head.rfind('.');
    if (pid_dot == std::string_view::npos) {
        return std::nullopt;
    }
    auto pid_text = head.substr(pid_dot + 1);
    constexpr std::string_view marker = ".tmp";
    auto stem = head.substr(0, pid_dot);
    // The size check asks for a name in front of the marker: ".tmp.42.1000" has the bare stem
    // ".tmp" and is refused.
    if (!all_digits(pid_text) || !stem.ends_with(marker) || stem.size() == marker.size()) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    // The text is known to be digits, so what can still fail is the range: 4294967296 does not fit
    // in 32 bits and is refused rather than cut down to another process's id.
    auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || end != pid_text.data() + pid_text.size()) {
        return std::nullopt;
    }
    return pid;
}

namespace {

// The range check comes before the cast. With a 32-bit pid_t, 4294967295 would turn into -1, which
// is not the id of a single process; such a number counts as not running.
bool writer_runs(std::uint32_t pid) {
    return pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()) &&
           process::is_running_process(static_cast<pid_t>(pid));
}

// The process id in the name of `path` when it is a regular file (not a
// link) named as `temp_path_for` names temporaries.
std::optional<std::uint32_t> temp_file_pid(const fs::path& path) {
    auto pid = temp_name_pid(path.filename().native());
    struct stat st {};
    // lstat looks at the entry itself, so a link with a matching name is refused whatever it
    // points to. The name is parsed even when the file is gone, but the result then is nothing.
    if (!pid || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return pid;
}

// Whether `path` is a temporary file of a process that no longer runs.
bool is_stale_temp(const fs::path& path) {
    auto pid = temp_file_pid(path);
    return pid && !writer_runs(*pid);
}

// Looks at the direct entries of each folder, without descending, and gives the paths it removed.
// A failure is logged and the remaining entries and folders still get their turn.
std::vector<fs::path> remove_interrupted_writes_sync(const std::vector<fs::path>& dirs) {
    std::vector<fs::path> removed;
    for (const auto& dir : dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const auto& path = it->path();
            if (!is_stale_temp(path)) {
                continue;
            }
            std::error_code remove_ec;
            // False without an error means that someone else removed the file first; it is then
            // neither logged nor listed as removed.
            if (fs::remove(path, remove_ec)) {
                removed.push_back(path);
            } else if (remove_ec) {
                detail::LOG.warn("Failed to remove the interrupted write {}: {}", path.string(),
                                 detail::io_error(remove_ec, path).message());
            }
        }
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            detail::LOG.warn("Failed to look for interrupted writes in {}: {}", dir.string(),
                             detail::io_error(ec, dir).message());
        }
    }
    return removed;
}

// Longer than any path a record holds.
constexpr std::size_t MAX_RECORD = 8192;

// A temporary that a record names.
struct RecordedTemp {
    fs::path path;
    std::uint32_t pid;  // of its writer
};

// The temporary that `record` names, when it still looks like one that a
// write left below `data_dir` (absolute and normal).
std::optional<RecordedTemp> recorded_temp(const fs::path& record, const fs::path& data_dir) {
    detail::Fd fd(::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::string text(MAX_RECORD, '\0');
    auto read = detail::read_full(fd.get(), text.data(), text.size(), record);
    // A read that fills the whole buffer means the file has at least MAX_RECORD bytes and may
    // continue, so it is refused instead of being taken as a shortened path.
    if (!read || *read == MAX_RECORD) {
        return std::nullopt;
    }
    text.resize(*read);
    if (text.size() < 2 || text.back() != '\n') {
        return std::nullopt;  // cut short while it was written
    }
    text.pop_back();
    // The explicit length 2 is needed: built from the literal alone, the view would end at the NUL
    // and search for line feeds only. Either character inside the text means it is not one plain
    // path.
    if (text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    fs::path path(std::move(text));
    auto rest = paths::rest_within(path, data_dir);
    // A record is only text on disk, so the path has to prove itself before anything is unlinked:
    // absolute, without ".." steps, and strictly below the data directory. `temp_file_pid` then
    // also asks for a regular file with a temporary's name.
    if (!path.is_absolute() || path != path.lexically_normal() || !rest || rest->empty()) {
        return std::nullopt;
    }
    auto pid = temp_file_pid(path);
    if (!pid) {
        return std::nullopt;
    }
    return RecordedTemp{std::move(path), *pid};
}

// Expects `moved_dir` to be a former staging folder renamed within the data directory, as its
// parent is taken to be that directory. `staging` is the folder now in use and receives the
// records that must live on. The records in `moved_dir` are read but not deleted here.
std::vector<fs::path> remove_recorded_temps_sync(const fs::path& moved_dir,
                                                 const fs::path& staging) {
    std::error_code ec;
    fs::path moved = fs::absolute(moved_dir, ec).lexically_normal();
    if (ec) {
        return {};
    }
    if (moved.filename().empty()) {
        // "/data/old/" has an empty file name, and its parent is "/data/old". Without this step
        // the data directory would come out as "/data/old", and records naming files elsewhere in
        // /data would be refused.
        moved = moved.parent_path();  // a trailing "/"
    }
    const fs::path data_dir = moved.parent_path();
    const fs::path records = moved_dir / TEMP_RECORDS_DIR;
    std::vector<DirEntry> entries;
    if (auto listed = detail::read_dir_sync(records, entries);
        !listed && listed.error().code != std::errc::no_such_file_or_directory) {
        detail::LOG.warn("Failed to read the records of temporary files in {}: {}",
                         records.string(), listed.error().message());
    }
    std::vector<fs::path> removed;
    for (const auto& entry : entries) {
        auto temp =
            entry.type == FileType::Regular ? recorded_temp(entry.path, data_dir) : std::nullopt;
        if (!temp) {
            continue;  // gone, or never a temporary: the record goes with its folder
        }
        if (writer_runs(temp->pid)) {
            // Left alone, but not forgotten: a later start looks again.
            if (auto carried = write_record(staging, record_line(temp->path)); !carried) {
                detail::LOG.warn("Failed to carry the record of the temporary file {}: {}",
                                 temp->path.string(), carried.error().message());
            }
            continue;
        }
        // A file that vanished since it was checked gives ENOENT: nothing is left to do, so it is
        // neither logged nor reported as removed.
        if (::unlink(temp->path.c_str()) == 0) {
            removed.push_back(std::move(temp->path));
        } else if (errno != ENOENT) {
            detail::LOG.warn("Failed to remove the interrupted write {}: {}", temp->path.string(),
                             detail::last_os_error(temp->path).message());
        }
    }
    return removed;
}

}  // namespace

// The folders are taken by value because the job refers to them from this coroutine's frame, while
// the caller's own argument may be gone before the task runs.
Task<std::vector<fs::path>> remove_interrupted_writes(std::vector<fs::path> dirs) {
    co_return co_await runtime::spawn_blocking(
        [&] { return remove_interrupted_writes_sync(dirs); });
}

Task<std::vector<fs::path>> remove_recorded_temps(fs::path moved, fs::path staging) {
    co_return co_await runtime::spawn_blocking(
        [&] { return remove_recorded_temps_sync(moved, staging); });
}

namespace detail {

// A directory that exists already is a success. The empty case matters for targets given as a bare
// file name, whose parent path is empty.
std::expected<void, IoError> create_dir_all(const fs::path& dir) {
    if (dir.empty()) {
        return {};
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return std::unexpected(io_error(ec, dir));
    }
    return {};
}

std::expected<void, IoError> replace_file_sync(
    const fs::path& temp, const fs::path& target,
    const std::function<void(const fs::path&)>& before_rename) {
    std::error_code ec;
    // Within one file system the rename swaps the file in as a whole: a reader opening `target`
    // gets either the old content or the new, not a mixture.
    fs::rename(temp, target, ec);
    if (ec == std::errc::cross_device_link) {
        // The staging folder is on another file system than the target: the
        // bytes go beside the target first, so the rename stays one step.
        ec.clear();
        const RecordedTempBeside recorded(target);
        const fs::path& beside = recorded.path();
        // Without an overwrite option the copy fails if the name is taken, so it cannot replace a
        // file that is not its own.
        fs::copy_file(temp, beside, ec);
        if (!ec) {
            std::error_code mode_ec;
            // Gives the copy the exact mode of `temp`. This is best effort, with its own error
            // code, so a file system that refuses the mode does not fail the replacement.
            fs::permissions(beside, fs::status(temp, mode_ec).permissions(),
                            fs::perm_options::replace, mode_ec);
            if (before_rename) {
                before_rename(beside);
            }
            fs::rename(beside, target, ec);
        }
        // On failure the copy goes and `temp` stays with the caller, just as after a failed plain
        // rename; on success `temp` goes, as a rename would have moved it. `recorded` is destroyed
        // after this, so the record outlasts the file it names.
        std::error_code ignored;
        fs::remove(ec ? beside : temp, ignored);
        if (!ec) {
            fs::remove(temp, ignored);
        }
    }
    if (ec) {
        return std::unexpected(io_error(ec, target));
    }
    return {};
}

}  // namespace detail

Task<std::expected<void, IoError>> atomic_replace_file(fs::path temp, fs::path target) {
    co_return co_await runtime::spawn_blocking(
        [&] { return detail::replace_file_sync(temp, target); });
}

// ---------------------------------------------------------------------------
// Directory walks

namespace {

FileType file_type_of(fs::file_type type) {
    switch (type) {
        case fs::file_type::regular:
            return FileType::Regular;
        case fs::file_type::directory:
            return FileType::Directory;
        case fs::file_type::symlink:
            return FileType::Symlink;
        default:
            return FileType::Other;
    }
}

// Carries the entries together with the outcome, since those read before a failure are kept.
struct Listing {
    std::vector<DirEntry> entries;
    std::expected<void, IoError> result;
};

// The same on the blocking pool.
Task<std::expected<void, IoError>> read_dir_async(const fs::path& dir, std::vector<DirEntry>& out) {
    // The pool thread fills a list of its own, and `out` is touched only after the coroutine
    // resumes, so the caller's vector needs no lock.
    auto listing = co_await runtime::spawn_blocking([&dir] {
        Listing l;
        l.result = detail::read_dir_sync(dir, l.entries);
        return l;
    });
    out.insert(out.end(), std::make_move_iterator(listing.entries.begin()),
               std::make_move_iterator(listing.entries.end()));
    co_return listing.result;
}

// Status following symbolic links, or the error.
std::expected<fs::file_status, std::error_code> status_of(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec) {
        return std::unexpected(ec);
    }
    return status;
}

}  // namespace

std::expected<void, IoError> detail::read_dir_sync(
    const fs::path& dir, std::vector<DirEntry>& out,
    const std::function<void(const fs::path&)>& before_status) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (before_status) {
            before_status(it->path());
        }
        auto status = it->symlink_status(ec);
        if (ec == std::errc::no_such_file_or_directory) {
            // Removed or renamed away since the directory was read: it is no
            // longer part of the listing, the rest still is.
            ec.clear();
            continue;
        }
        if (ec) {
            return std::unexpected(io_error(ec, it->path()));
        }
        out.push_back(DirEntry{it->path(), file_type_of(status.type())});
    }
    if (ec) {
        return std::unexpected(io_error(ec, dir));
    }
    return {};
}

// A path that is missing, unreachable or not a directory gives an empty list rather than an error.
// What remains as an error is a directory that exists but cannot be read. Links to a directory are
// followed for `dir` itself.
Task<std::expected<std::vector<DirEntry>, IoError>> list_dir_shallow(fs::path dir) {
    auto status = co_await runtime::spawn_blocking([&] { return status_of(dir); });
    if (!status || !fs::is_directory(*status)) {
        co_return std::vector<DirEntry>{};
    }
    std::vector<DirEntry> out;
    auto result = co_await read_dir_async(dir, out);
    if (!result) {
        // Only the directory itself can be missing here: entries that vanish
        // are left out of the listing.
        if (result.error().is_not_found()) {
            co_return std::vector<DirEntry>{};
        }
        co_return std::unexpected(std::move(result.error()));
    }
    co_return out;
}

// With a folder a and a file b in the root, and c inside a, the result is a, b, a/c. Links are
// listed with their own type and not entered, so a link back to a parent cannot make the walk
// endless. Unlike `list_dir_shallow`, a missing root is an error here.
Task<std::expected<std::vector<DirEntry>, IoError>> collect_entries_bfs(fs::path root) {
    std::vector<DirEntry> out;
    if (auto r = co_await read_dir_async(root, out); !r) {
        co_return std::unexpected(std::move(r.error()));
    }
    // The list grows while it is walked: each directory's entries go to its end.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].type != FileType::Directory) {
            continue;
        }
        // This must be a copy: `read_dir_async` appends to `out`, which can reallocate and leave a
        // reference to the element dangling.
        fs::path dir = out[i].path;
        // A folder removed since it was listed has no entries left to walk.
        if (auto r = co_await read_dir_async(dir, out); !r && !r.error().is_not_found()) {
            co_return std::unexpected(std::move(r.error()));
        }
    }
    co_return out;
}

Task<std::expected<std::vector<fs::path>, IoError>> collect_files_recursive(fs::path root) {
    auto entries = co_await collect_entries_bfs(std::move(root));
    if (!entries) {
        co_return std::unexpected(std::move(entries.error()));
    }
    std::vector<fs::path> files;
    for (auto& entry : *entries) {
        if (entry.type == FileType::Regular) {
            files.push_back(std::move(entry.path));
        }
    }
    co_return files;
}

// A path that names a file, directly or through a link, gives a list of just that path. One whose
// status cannot be read gives an empty list, so only a failure during the walk is reported.
Task<std::expected<std::vector<fs::path>, GetFilesInDirError>> get_files_in_dir(fs::path path) {
    auto status = co_await runtime::spawn_blocking([&] { return status_of(path); });
    if (!status) {
        co_return std::vector<fs::path>{};
    }
    if (fs::is_regular_file(*status)) {
        co_return std::vector<fs::path>{path};
    }
    if (!fs::is_directory(*status)) {
        co_return std::vector<fs::path>{};
    }
    auto files = co_await collect_files_recursive(path);
    if (!files) {
        co_return std::unexpected(GetFilesInDirError{.io = std::move(files.error())});
    }
    co_return std::move(*files);
}

// An unreadable root gives an empty list, so callers cannot tell it from an empty folder.
Task<std::vector<fs::path>> get_files_ignore_paths(fs::path root,
                                                   std::unordered_set<fs::path> ignored) {
    auto files = co_await collect_files_recursive(std::move(root));
    if (!files) {
        co_return std::vector<fs::path>{};
    }
    // Paths are compared as written, not by the file they name. With the root "cfg", the entry
    // "cfg/a" matches an ignored "cfg/a" but not "./cfg/a", so build the set from the same root.
    std::erase_if(*files, [&](const fs::path& p) { return ignored.contains(p); });
    co_return std::move(*files);
}

// ---------------------------------------------------------------------------
// Removal

namespace {

bool vanished(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory;
}

// remove_all checks each entry without following links, so a link inside the
// tree is removed as a link. It stops at a part that something else (the
// start-up's background removal of a staging folder, say) removed first; that
// part is gone as wanted, so the walk starts again over what is left for as
// long as vanished parts are all it reports. Each new round follows a removal
// by someone else, so the tree shrinks with every round.
void remove_tree(const fs::path& path, std::error_code& ec) {
    do {
        fs::remove_all(path, ec);
    } while (vanished(ec));
}

std::expected<void, IoError> remove_sync(const fs::path& path) {
    auto status = status_of(path);
    if (!status) {
        return {};  // missing, a broken link, or not reachable: nothing to remove
    }
    std::error_code ec;
    if (fs::is_regular_file(*status)) {
        fs::remove(path, ec);  // a link to a file loses the link only
    } else if (fs::is_directory(*status)) {
        // `status` followed links, so a link to a directory looks like one. This second look at
        // the entry itself is what keeps such a link apart from a real tree.
        auto own = fs::symlink_status(path, ec);
        if (ec) {
            return vanished(ec) ? std::expected<void, IoError>{}
                                : std::unexpected(io_error(ec, path));
        }
        if (fs::is_symlink(own)) {
            fs::remove(path, ec);  // the link goes, the directory it names stays
        } else {
            remove_tree(path, ec);
        }
    }
    if (ec && !vanished(ec)) {
        return std::unexpected(io_error(ec, path));
    }
    return {};
}

}  // namespace

Task<std::expected<void, IoError>> remove_file_or_dir(fs::path path) {
    co_return co_await runtime::spawn_blocking([&] { return remove_sync(path); });
}

// ---------------------------------------------------------------------------
// Copies

namespace {

using detail::Fd;

constexpr std::size_t COMPARE_CHUNK = 65536;
// Passed to `run_blocking_bounded` as the number of workers, so one batch holds at most this many
// pool threads.
constexpr std::size_t COPY_LIMIT = 8;

// Compares in steps of COMPARE_CHUNK. `read_full` comes up short only at the end of a file, so the
// two reads stay aligned. Two equal files of 70000 bytes read 65536, then 4464, then 0, which ends
// the loop with true; two empty files reach that at once.
std::expected<bool, IoError> same_bytes(const fs::path& a, const fs::path& b) {
    Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    if (fa.get() < 0) {
        return std::unexpected(last_os_error(a));
    }
    Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (fb.get() < 0) {
        return std::unexpected(last_os_error(b));
    }
    std::vector<char> ba(COMPARE_CHUNK);
    std::vector<char> bb(COMPARE_CHUNK);
    while (true) {
        auto na = detail::read_full(fa.get(), ba.data(), ba.size(), a);
        if (!na) {
            return std::unexpected(std::move(na.error()));
        }
        auto nb = detail::read_full(fb.get(), bb.data(), bb.size(), b);
        if (!nb) {
            return std::unexpected(std::move(nb.error()));
        }
        if (*na != *nb || std::memcmp(ba.data(), bb.data(), *na) != 0) {
            return false;
        }
        if (*na == 0) {
            return true;
        }
    }
}

// Leaves an equal target untouched, including its modification time. Otherwise it copies to a
// temporary and replaces the target with it, so a failed copy does not leave a half-written
// target.
std::expected<void, CopyFileError> copy_if_different_sync(const CopyTask& task) {
    auto fail = [](IoError io) { return std::unexpected(CopyFileError::from_io(std::move(io))); };
    struct stat source;
    if (::stat(task.source.c_str(), &source) != 0) {
        return fail(last_os_error(task.source));
    }
    if (!S_ISREG(source.st_mode)) {
        return std::unexpected(CopyFileError::source_not_file(task.source));
    }
    struct stat target;
    bool same = false;
    // A missing target is the normal first copy, so ENOENT just leaves `same` false. Contents are
    // read only when the sizes agree: 10 bytes against 11 goes straight to the copy.
    if (::stat(task.target.c_str(), &target) != 0) {
        if (errno != ENOENT) {
            return fail(last_os_error(task.target));
        }
    } else if (S_ISREG(target.st_mode) && target.st_size == source.st_size) {
        auto equal = same_bytes(task.source, task.target);
        if (!equal) {
            return fail(std::move(equal.error()));
        }
        same = *equal;
    }
    if (same) {
        return {};
    }

    if (auto made = detail::create_dir_all(task.target.parent_path()); !made) {
        return fail(std::move(made.error()));
    }
    std::error_code ec;
    // A failed copy removes its temporary file rather than leave it beside the target.
    TempFileGuard guard(temp_path_for(task.target));
    const fs::path& temp = *guard.path();
    fs::copy_file(task.source, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        return fail(io_error(ec, temp));
    }
    // copy_file may carry over the source's mode, so a read-only or executable source would pass
    // that on; the target gets 0644 either way.
    fs::permissions(temp, static_cast<fs::perms>(0644), fs::perm_options::replace, ec);
    if (ec) {
        return fail(io_error(ec, temp));
    }
    if (auto replaced = detail::replace_file_sync(temp, task.target); !replaced) {
        return fail(std::move(replaced.error()));
    }
    // Released only after the replacement succeeded, when no file is left under that name. Each
    // earlier return leaves the guard armed, so the temporary is removed. `temp` refers into the
    // guard and must not be used after this.
    guard.take();
    return {};
}

}  // namespace

Task<std::expected<void, CopyFileError>> copy_file_if_different(CopyTask task) {
    co_return co_await runtime::spawn_blocking([&] { return copy_if_different_sync(task); });
}

namespace detail {

// Stops at the first failure to be reported, which need not be the first in the list. Copies
// running at that moment are abandoned, not undone: they may still finish on the pool after this
// returns, and targets already replaced stay replaced.
Task<std::expected<void, CopyFilesError>> copy_files_if_different(
    std::vector<CopyTask> tasks, const progress::ProgressTracker& tracker) {
    using Result = std::expected<void, CopyFileError>;
    tracker.set_length(tasks.size());
    std::optional<CopyFileError> failure;
    co_await run_blocking_bounded<Result>(
        COPY_LIMIT, tasks.size(),
        [&](std::size_t i) {
            // The task is copied into the job because an abandoned job can outlive `tasks`.
            return [task = tasks[i]]() -> Result {
                // Jobs of `run_blocking_bounded` must not throw, so an exception, such as a failed
                // allocation of the compare buffers, becomes an ordinary error about this target.
                try {
                    return copy_if_different_sync(task);
                } catch (const std::exception&) {
                    return std::unexpected(CopyFileError::from_io(
                        io_error(std::make_error_code(std::errc::not_enough_memory), task.target)));
                }
            };
        },
        [&](std::size_t, Result result) {
            if (!result) {
                // Callbacks run under the lock of `run_blocking_bounded`, and none follows once
                // false is returned, so `failure` is set at most once and can be read below
                // without a lock.
                failure = std::move(result.error());
                return false;
            }
            tracker.inc(1);
            return true;
        });
    // Reached after a failed copy too, so the tracker is finished before the error is returned.
    tracker.finish();
    if (failure) {
        co_return std::unexpected(CopyFilesError{.copy = std::move(*failure)});
    }
    co_return std::expected<void, CopyFilesError>{};
}

}  // namespace detail

void log_copy_tasks(std::string_view reason, std::string_view instance,
                    const std::vector<CopyTask>& tasks) {
    detail::LOG.info("{} for instance '{}': {} copy task(s)", reason, instance, tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        detail::LOG.debug("{} for instance '{}' copy[{}]: {} -> {}", reason, instance, i,
                          tasks[i].source.string(), tasks[i].target.string());
    }
}

}  // namespace utils::files
