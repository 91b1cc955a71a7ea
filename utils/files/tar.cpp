#include "utils/files/tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/text/json.hpp"
#include "utils/text/text.hpp"

namespace utils::tar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_BUFFER = 32 * 1024;

using Kind = UnpackError::Kind;

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The failed step `kind` with what the library says about it.
UnpackError archive_failure(archive* a, Kind kind) {
    int error = archive_errno(a);
    const char* text = archive_error_string(a);
    return UnpackError{kind,
                       {},
                       UnpackError::LibraryFailure{
                           std::error_code(error > 0 ? error : EIO, std::generic_category()),
                           text != nullptr ? text : "unknown error"}};
}

UnpackError refused_entry(std::string_view name, Kind kind) {
    return UnpackError{kind, {}, std::string(name)};
}

// Each kind's fixed text: the failed step, or why an entry was refused.
constexpr std::array<error::KindText, 12> KINDS = {{
    {"Destination", ""},
    {"Setup", "failed to set up the archive reader"},
    {"Open", "failed to open"},
    {"Unpack", "failed to unpack"},
    {"ReadData", "failed to read the archive"},
    {"WriteData", "failed to write an unpacked file"},
    {"TooLarge", "failed to unpack"},
    {"NotFileFolderOrLink", "only files, folders and links are unpacked"},
    {"LeavesFolder", "it leaves the folder it is unpacked into"},
    {"LinksToFileOutside", "it links to a file outside its folder"},
    {"LinksThroughLink", "it links to a file through a link"},
    {"LinksOutside", "it links to a place outside its folder"},
}};

// The components of a relative path text, split at "/".
std::vector<std::string> components(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = std::min(text.find('/', start), text.size());
        if (end > start) {
            out.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// Whether a link at `entry` (a sanitised relative path) pointing to `target`
// stays below `root` as the tree stands now: every link met on the way,
// one the archive made or one the destination held, is followed, so "s ->
// ." cannot make "s/s/../.." look one level deep. Absolute targets never
// stay inside, and ".." may not climb above the root.
bool link_stays_inside(const fs::path& root, const fs::path& entry, std::string_view target) {
    constexpr int MAX_LINKS = 40;
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // The resolved place so far, made of real folders below the root.
    std::vector<std::string> place;
    std::vector<std::string> pending;  // components left, the next one last
    for (auto it = components(target); !it.empty(); it.pop_back()) {
        pending.push_back(it.back());
    }
    std::vector<std::string> parent = components(entry.parent_path().native());
    for (auto it = parent.rbegin(); it != parent.rend(); ++it) {
        pending.push_back(*it);
    }
    int followed = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (place.empty()) {
                return false;
            }
            place.pop_back();
            continue;
        }
        fs::path here = root;
        for (const auto& p : place) {
            here /= p;
        }
        here /= part;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(here, ec))) {
            place.push_back(std::move(part));  // a folder, a file, or nothing yet
            continue;
        }
        auto next = fs::read_symlink(here, ec);
        if (ec || ++followed > MAX_LINKS || next.empty() || next.native().front() == '/') {
            return false;
        }
        auto more = components(next.native());
        for (auto it = more.rbegin(); it != more.rend(); ++it) {
            pending.push_back(std::move(*it));
        }
    }
    return true;
}

// Whether any component of `relative` below `root` is a link: a hard link
// made through one, or to one, would reach past the links' own checks.
bool passes_through_link(const fs::path& root, const fs::path& relative) {
    fs::path here = root;
    for (const auto& part : relative) {
        here /= part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(here, ec))) {
            return true;
        }
    }
    return false;
}

// A name made only of "." components, such as "./": the archive's own root.
bool names_root(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = std::min(name.find('/', start), name.size());
        auto part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Points the entry below the destination and checks what it is. False with
// `skip` set: nothing to write.
std::expected<bool, UnpackError> prepare_entry(archive_entry* entry, const fs::path& destination) {
    std::string name =
        archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
        return std::unexpected(refused_entry(name, Kind::NotFileFolderOrLink));
    }
    auto relative = files::sanitize_zip_entry_path(name);
    if (!relative) {
        if (type == AE_IFDIR && names_root(name)) {
            return false;
        }
        return std::unexpected(refused_entry(name, Kind::LeavesFolder));
    }
    if (hardlink != nullptr) {
        auto target = files::sanitize_zip_entry_path(hardlink);
        if (!target) {
            return std::unexpected(refused_entry(name, Kind::LinksToFileOutside));
        }
        if (passes_through_link(destination, *target)) {
            return std::unexpected(refused_entry(name, Kind::LinksThroughLink));
        }
        archive_entry_copy_hardlink(entry, (destination / *target).c_str());
    } else if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !link_stays_inside(destination, *relative, target)) {
            return std::unexpected(refused_entry(name, Kind::LinksOutside));
        }
    }
    archive_entry_copy_pathname(entry, (destination / *relative).c_str());
    auto perm = archive_entry_perm(entry) & 0777;
    archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : perm);
    return true;
}

std::expected<void, UnpackError> copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            return {};
        }
        if (rc < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(in, Kind::ReadData));
        }
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(out, Kind::WriteData));
        }
    }
}

}  // namespace

namespace {

// What one unpack has made, so that a failed one can take it away again.
class Made {
  public:
    explicit Made(fs::path root) : root_(std::move(root)) {}

    // Notes the highest folder or file on the way to `relative` that is
    // not there yet; the unpack is about to make it.
    void note(const fs::path& relative) {
        fs::path here = root_;
        for (const auto& part : relative) {
            here /= part;
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(here, ec))) {
                paths_.push_back(here);
                return;
            }
        }
    }
    void note_link(fs::path relative) { links_.push_back(std::move(relative)); }
    const std::vector<fs::path>& links() const { return links_; }

    void remove() {
        for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
            std::error_code ignored;
            fs::remove_all(*it, ignored);
        }
        paths_.clear();
    }

  private:
    fs::path root_;
    std::vector<fs::path> paths_;
    std::vector<fs::path> links_;
};

std::expected<void, UnpackError> unpack_into(archive* in, archive* out, const fs::path& root,
                                             const UnpackLimits& limits, Made& made) {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in, &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(in, Kind::Unpack));
        }
        auto prepared = prepare_entry(entry, root);
        if (!prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
        if (!*prepared) {
            continue;
        }
        const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(
            archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0, 0));
        if (++entries > limits.max_entries || size > limits.max_bytes - bytes) {
            return std::unexpected(UnpackError{Kind::TooLarge, {}, limits});
        }
        bytes += size;
        // The sanitised name below the root, as `prepare_entry` placed it.
        const auto relative = fs::path(archive_entry_pathname(entry)).lexically_relative(root);
        made.note(relative);
        if (archive_entry_filetype(entry) == AE_IFLNK && archive_entry_hardlink(entry) == nullptr) {
            made.note_link(relative);
        }
        if (archive_write_header(out, entry) < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(out, Kind::Unpack));
        }
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(in, out); !copied) {
                return copied;
            }
        }
        if (archive_write_finish_entry(out) < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(out, Kind::Unpack));
        }
    }
    // A link checked when it was made may lead elsewhere through links made
    // after it ("a -> d/.." before "d -> ."): each is followed again through
    // the whole tree.
    for (const auto& link : made.links()) {
        std::error_code ec;
        auto target = fs::read_symlink(root / link, ec);
        if (ec || !link_stays_inside(root, link, target.native())) {
            return std::unexpected(refused_entry(link.native(), Kind::LinksOutside));
        }
    }
    // Folder modes and times are applied here, after their contents.
    if (archive_write_close(out) < ARCHIVE_WARN) {
        return std::unexpected(archive_failure(out, Kind::Unpack));
    }
    return {};
}

// The unpack; its error does not name the archive yet.
std::expected<void, UnpackError> unpack_archive(const fs::path& archive_path,
                                                const fs::path& destination,
                                                const UnpackLimits& limits) {
    std::error_code ec;
    // Links on the way to the destination are resolved once here, so the
    // link checks below see only what the archive itself makes.
    auto root = fs::canonical(destination, ec);
    if (ec) {
        return std::unexpected(UnpackError{Kind::Destination, {}, files::IoError{ec, destination}});
    }
    ArchiveReader in(archive_read_new(), &archive_read_free);
    ArchiveWriter out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out) {
        return std::unexpected(UnpackError{Kind::Setup, {}, {}});
    }
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), READ_BUFFER) != ARCHIVE_OK) {
        return std::unexpected(archive_failure(in.get(), Kind::Open));
    }
    Made made(root);
    auto unpacked = unpack_into(in.get(), out.get(), root, limits, made);
    if (!unpacked) {
        // The writer lets go of its open file before the tree goes.
        out.reset();
        made.remove();
    }
    return unpacked;
}

}  // namespace

std::error_code UnpackError::code() const {
    if (const auto* io = std::get_if<files::IoError>(&source)) {
        return std::error_code(io->code.value(), std::generic_category());
    }
    if (const auto* failure = std::get_if<LibraryFailure>(&source)) {
        return failure->code;
    }
    if (kind == Kind::Setup) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    if (kind == Kind::TooLarge) {
        return std::make_error_code(std::errc::file_too_large);
    }
    return std::make_error_code(std::errc::invalid_argument);
}

std::string UnpackError::message() const {
    const std::string_view fixed = error::of(KINDS, kind).text;
    if (const auto* io = std::get_if<files::IoError>(&source)) {
        return io->message();
    }
    if (const auto* failure = std::get_if<LibraryFailure>(&source)) {
        if (kind == Kind::Open || kind == Kind::Unpack) {
            return error::with_cause(fmt::format("{} {}", fixed, archive), failure->text);
        }
        return error::with_cause(fixed, failure->text);
    }
    if (const auto* limits = std::get_if<UnpackLimits>(&source)) {
        return error::with_cause(fmt::format("{} {}", fixed, archive),
                                 fmt::format("it unpacks to more than {} bytes or {} entries",
                                             limits->max_bytes, limits->max_entries));
    }
    if (const auto* name = std::get_if<std::string>(&source)) {
        return error::with_cause("refused archive entry " + json::quoted(text::lossy_utf8(*name)),
                                 fixed);
    }
    return std::string(fixed);
}

std::expected<void, UnpackError> unpack_tar_gz(const fs::path& archive_path,
                                               const fs::path& destination,
                                               std::string_view what_kind,
                                               const UnpackLimits& limits) {
    auto unpacked = unpack_archive(archive_path, destination, limits);
    if (!unpacked) {
        unpacked.error().archive = fmt::format("{} {}", what_kind, archive_path.string());
    }
    return unpacked;
}

}  // namespace utils::tar
