// Zip extraction, through the program's one zip reader (utils/files/zip_reader).

#include <fcntl.h>
#include <fmt/format.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "utils/error.hpp"
#include "utils/files/detail.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/files/zip_reader.hpp"

using utils::runtime::Task;

namespace utils::files {

using detail::last_os_error;

namespace {

constexpr std::array<error::KindText, 2> EXTRACT_KINDS = {{
    {"Io", "file I/O failed while extracting zip archive"},
    {"Zip", "failed to read zip archive"},
}};

}  // namespace

std::string ExtractZipError::message() const {
    return error::with_cause(error::of(EXTRACT_KINDS, kind).text, cause);
}

std::string ExtractZipError::debug() const {
    return fmt::format("{}({:?})", error::of(EXTRACT_KINDS, kind).name, cause);
}

std::optional<fs::path> sanitize_zip_entry_path(std::string_view name) {
    if (!name.empty() && name.front() == '/') {
        return std::nullopt;
    }
    std::string relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('/', start), name.size());
        auto component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            return std::nullopt;
        }
        if (!relative.empty()) {
            relative += '/';
        }
        relative += component;
    }
    // What is left must pass the rules every outside path follows (no NUL,
    // no backslash, no root name).
    if (relative.empty() || !paths::check_relative(relative)) {
        return std::nullopt;
    }
    return fs::path(relative);
}

namespace {

constexpr std::size_t ENTRY_BUFFER = 8192;
constexpr uLong FLAG_ENCRYPTED = 1u << 0;
constexpr uLong METHOD_STORED = 0;
constexpr uLong METHOD_DEFLATE = 8;
constexpr uLong HOST_UNIX = 3;
constexpr uLong HOST_DARWIN = 19;

ExtractZipError io_failure(std::string cause) {
    return ExtractZipError{ExtractZipError::Kind::Io, std::move(cause)};
}

ExtractZipError zip_failure(std::string cause) {
    return ExtractZipError{ExtractZipError::Kind::Zip, std::move(cause)};
}

struct Entry {
    std::size_t index;
    std::string name;
    bool is_directory;
    unz64_file_pos position;
    unz_file_info64 info;
};

// An open archive; closed on destruction.
class Archive {
  public:
    static std::expected<Archive, ExtractZipError> open(const fs::path& path) {
        auto file = zip_reader::FileSource::open(path);
        if (file == nullptr) {
            return std::unexpected(io_failure(last_os_error(path).message()));
        }
        auto reader = zip_reader::Reader::open(*file);
        // minizip takes an end record found at offset 0 for none at all, so it
        // cannot open an archive without entries: that one is told apart.
        if (!reader && zip_reader::holds_empty_archive(*file)) {
            return Archive(nullptr, zip_reader::Reader(), path);
        }
        if (!reader) {
            return std::unexpected(zip_failure(
                "not a zip archive, or its central directory is damaged or spans several disks"));
        }
        return Archive(std::move(file), std::move(*reader), path);
    }

    // An empty value: the blocking pool hands results back through a default-made slot.
    Archive() = default;
    Archive(Archive&&) noexcept = default;
    // Swapped, so no reader outlives the file it reads.
    Archive& operator=(Archive&& other) noexcept {
        std::swap(file_, other.file_);
        std::swap(reader_, other.reader_);
        std::swap(path_, other.path_);
        return *this;
    }

    const zip_reader::Reader& reader() const { return reader_; }
    const fs::path& path() const { return path_; }

    // The central directory's records whose names are text, in stored order.
    std::expected<std::vector<Entry>, ExtractZipError> entries() const {
        auto count = reader_.count();  // none for an archive without entries
        if (!count) {
            return std::unexpected(zip_failure(fmt::format("cannot read the central directory: {}",
                                                           zip_reader::error_text(count.error()))));
        }
        std::vector<Entry> out;
        auto walked = reader_.for_each_record(*count, [&](const zip_reader::Record& record) {
            out.push_back(Entry{static_cast<std::size_t>(record.index), std::string(record.name),
                                !record.name.empty() && record.name.back() == '/', record.position,
                                record.info});
        });
        if (!walked) {
            return std::unexpected(zip_failure(
                fmt::format("cannot read central directory record {}: {}", walked.error().index,
                            zip_reader::error_text(walked.error().code))));
        }
        return out;
    }

  private:
    Archive(std::unique_ptr<zip_reader::FileSource> file, zip_reader::Reader reader, fs::path path)
        : file_(std::move(file)), reader_(std::move(reader)), path_(std::move(path)) {}
    // The reader reads the file: it is closed first.
    std::unique_ptr<zip_reader::FileSource> file_;
    zip_reader::Reader reader_;
    fs::path path_;
};

// The permission bits to give a new file: those the entry records when it
// was made on a Unix-like system and describes a regular file, else 0666. The
// kernel reduces either by the umask when it creates the file.
std::optional<mode_t> recorded_mode(const unz_file_info64& info) {
    uLong host = info.version >> 8;
    if (host != HOST_UNIX && host != HOST_DARWIN) {
        return std::nullopt;
    }
    auto mode = static_cast<mode_t>(info.external_fa >> 16);
    mode_t type = mode & S_IFMT;
    if ((type != 0 && type != S_IFREG) || (mode & 0777) == 0) {
        return std::nullopt;  // a link or a device is written as a plain file
    }
    return mode & 0777;
}

std::expected<void, ExtractZipError> write_all(int fd, const char* data, std::size_t size,
                                               const fs::path& path) {
    if (auto written = detail::write_all(fd, data, size, path); !written) {
        return std::unexpected(io_failure(written.error().message()));
    }
    return {};
}

// Writes one file entry: its data goes to a temporary file beside the target,
// which replaces the target only once the data checked out whole.
// What one extraction wrote so far, against its bounds, and what it made.
struct Written {
    ZipLimits limits;
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::vector<fs::path> made;
    bool past = false;

    ExtractZipError past_bound() {
        past = true;
        return zip_failure(fmt::format("the archive unpacks to more than {} bytes or {} entries",
                                       limits.max_bytes, limits.max_entries));
    }
    // Notes the highest missing place on the way to `target`, about to be made.
    void note(const fs::path& destination, const fs::path& relative) {
        fs::path here = destination;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(here, ec))) {
            made.push_back(here);
            return;
        }
        for (const auto& part : relative) {
            here /= part;
            if (!fs::exists(fs::symlink_status(here, ec))) {
                made.push_back(here);
                return;
            }
        }
    }
    void remove_made() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            std::error_code ignored;
            fs::remove_all(*it, ignored);
        }
    }
};

std::expected<void, ExtractZipError> extract_file(const Archive& archive, const Entry& entry,
                                                  const fs::path& target, Written& written) {
    const zip_reader::Reader& zip = archive.reader();
    auto entry_failure = [&](std::string_view what) {
        return std::unexpected(zip_failure(fmt::format("entry {:?}: {}", entry.name, what)));
    };
    // Data that does not decode is the archive's fault, not the file
    // system's: named like the archive's other failures.
    auto read_failure = [&](std::string_view why) {
        return io_failure(fmt::format("reading entry {:?} failed: {} ({})", entry.name, why,
                                      archive.path().string()));
    };
    if (auto found = zip.go_to(entry.position); !found) {
        return entry_failure(zip_reader::error_text(found.error()));
    }
    if (entry.info.flag & FLAG_ENCRYPTED) {
        return entry_failure("encrypted entries are not supported");
    }
    if (entry.info.compression_method != METHOD_STORED &&
        entry.info.compression_method != METHOD_DEFLATE) {
        return entry_failure(
            fmt::format("unsupported compression method {}", entry.info.compression_method));
    }
    auto stream = zip.open_current();
    if (!stream) {
        return entry_failure(zip_reader::error_text(stream.error()));
    }

    std::optional<mode_t> mode = recorded_mode(entry.info);
    std::optional<mode_t> keep_mode;
    if (struct stat existing;
        !mode && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        keep_mode = existing.st_mode & 07777;  // a rewritten file keeps its bits
    }
    TempFileGuard guard(temp_path_for(target));
    const fs::path& temp = *guard.path();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    if (fd < 0) {
        return std::unexpected(io_failure(last_os_error(temp).message()));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } closer{fd};

    std::vector<char> buffer(ENTRY_BUFFER);
    ZPOS64_T total = 0;
    while (true) {
        int n = stream->read(buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            return std::unexpected(read_failure(zip_reader::error_text(n)));
        }
        if (n == 0) {
            break;
        }
        total += static_cast<ZPOS64_T>(n);
        if (static_cast<std::uint64_t>(n) > written.limits.max_bytes - written.bytes) {
            return std::unexpected(written.past_bound());
        }
        written.bytes += static_cast<std::uint64_t>(n);
        if (auto ok = write_all(fd, buffer.data(), static_cast<std::size_t>(n), temp); !ok) {
            return ok;
        }
    }
    if (int err = stream->close(); err != UNZ_OK || total != entry.info.uncompressed_size) {
        return std::unexpected(
            read_failure(err != UNZ_OK ? zip_reader::error_text(err) : "size mismatch"));
    }
    if (keep_mode && ::fchmod(fd, *keep_mode) != 0) {
        return std::unexpected(io_failure(last_os_error(temp).message()));
    }
    closer.fd = -1;
    if (::close(fd) != 0) {
        return std::unexpected(io_failure(last_os_error(temp).message()));
    }
    if (auto replaced = detail::replace_file_sync(temp, target); !replaced) {
        return std::unexpected(io_failure(replaced.error().message()));
    }
    guard.take();
    return {};
}

std::expected<void, ExtractZipError> create_dirs(const fs::path& dir) {
    if (auto made = detail::create_dir_all(dir); !made) {
        return std::unexpected(io_failure(made.error().message()));
    }
    return {};
}

// One entry into its place below `destination`; entries that must not be
// extracted are skipped.
std::expected<void, ExtractZipError> extract_entry(const Archive& archive, const Entry& entry,
                                                   const fs::path& destination, bool skip_meta_inf,
                                                   Written& written) {
    auto relative = sanitize_zip_entry_path(entry.name);
    if (!relative) {
        // Nothing says so otherwise: the extraction itself succeeds.
        detail::LOG.warn("Skipped zip entry {:?} of {}: its name is not a safe relative path",
                         entry.name, archive.path().string());
        return {};
    }
    if (skip_meta_inf && *relative->begin() == "META-INF") {
        return {};
    }
    // The sanitised path is made only of checked ordinary components.
    const fs::path target = destination / *relative;
    if (++written.entries > written.limits.max_entries) {
        return std::unexpected(written.past_bound());
    }
    // A file that says it holds more than is left is refused before anything
    // is made for it; the count while inflating catches one that lies.
    if (!entry.is_directory &&
        entry.info.uncompressed_size > written.limits.max_bytes - written.bytes) {
        return std::unexpected(written.past_bound());
    }
    written.note(destination, *relative);
    if (entry.is_directory) {
        return create_dirs(target);
    }
    if (auto ok = create_dirs(target.parent_path()); !ok) {
        return ok;
    }
    return extract_file(archive, entry, target, written);
}

// Ends a failed extraction: one past its bounds takes away what it made. A
// Zip failure names the archive, as the file system's errors name their file,
// so the caller's error says which archive it was.
std::unexpected<ExtractZipError> fail(ExtractZipError error, Written& written,
                                      const fs::path& archive_path) {
    if (written.past) {
        written.remove_made();
    }
    if (error.kind == ExtractZipError::Kind::Zip) {
        error.cause += fmt::format(" ({})", archive_path.string());
    }
    return std::unexpected(std::move(error));
}

}  // namespace

std::expected<void, ExtractZipError> extract_zip_sync(const fs::path& archive_path,
                                                      const fs::path& destination,
                                                      bool skip_meta_inf, ZipLimits limits) {
    Written written{limits};
    auto archive = Archive::open(archive_path);
    if (!archive) {
        return fail(std::move(archive.error()), written, archive_path);
    }
    auto entries = archive->entries();
    if (!entries) {
        return fail(std::move(entries.error()), written, archive_path);
    }
    for (const Entry& entry : *entries) {
        if (auto done = extract_entry(*archive, entry, destination, skip_meta_inf, written);
            !done) {
            return fail(std::move(done.error()), written, archive_path);
        }
    }
    return {};
}

Task<std::expected<void, ExtractZipError>> extract_zip(fs::path archive_path, fs::path destination,
                                                       bool skip_meta_inf, ZipLimits limits) {
    using runtime::spawn_blocking;
    Written written{limits};
    auto archive = co_await spawn_blocking([&] { return Archive::open(archive_path); });
    if (!archive) {
        co_return fail(std::move(archive.error()), written, archive_path);
    }
    auto entries = co_await spawn_blocking([&] { return archive->entries(); });
    if (!entries) {
        co_return fail(std::move(entries.error()), written, archive_path);
    }
    // One entry per blocking call, so a cancellation is seen between entries.
    for (const Entry& entry : *entries) {
        auto done = co_await spawn_blocking(
            [&] { return extract_entry(*archive, entry, destination, skip_meta_inf, written); });
        if (!done) {
            co_return fail(std::move(done.error()), written, archive_path);
        }
    }
    co_return std::expected<void, ExtractZipError>{};
}

}  // namespace utils::files
