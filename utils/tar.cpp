/*
 * Unpacks a gzip-compressed tar archive into an existing folder through libarchive. For each
 * entry, the header is read, `prepare_entry` checks it and rewrites its path to lie under the
 * resolved destination, a disk writer creates it, and `copy_data` moves its contents across. The
 * first failure ends the work and comes back as an `UnpackError` with an error code and a text;
 * entries written before it stay on disk.
 */
#include "utils/tar.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "utils/files.hpp"
#include "utils/json.hpp"
#include "utils/text.hpp"

namespace utils::tar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_BUFFER = 32 * 1024;

// `error` is an errno value, which is what the generic category expects.
UnpackError failure(int error, std::string text) {
    return UnpackError{std::error_code(error, std::generic_category()), std::move(text)};
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

UnpackError archive_failure(archive* a, std::string_view what) {
    int error = archive_errno(a);
    const char* text = archive_error_string(a);
    // libarchive may report no error number or a negative one. EIO stands in then, because a code
    // of 0 would read as success.
    return failure(error > 0 ? error : EIO,
                   fmt::format("{}: {}", what, text != nullptr ? text : "unknown error"));
}

// The name comes from the archive and may hold any bytes, so it is made valid UTF-8 and quoted
// before it enters the message.
UnpackError refused_entry(std::string_view name, std::string_view reason) {
    return failure(EINVAL, fmt::format("refused archive entry {}: {}",
                                       json::quoted(text::lossy_utf8(name)), reason));
}

// Whether a link at `entry` (a sanitised relative path) pointing to `target`
// stays below the root: absolute targets never do, and ".." may not climb
// above it.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // The stack starts as the folder holding the link, because a relative target counts from
    // there. For the entry a/b/link it holds a and b: "../../c" pops both, pushes c and passes,
    // while "../../../c" needs a third pop and is refused.
    std::vector<std::string> stack;
    for (const auto& part : entry.parent_path()) {
        stack.push_back(part.string());
    }
    std::size_t start = 0;
    // The last part ends at the target's size, which moves `start` one past it and ends the loop.
    // A trailing slash yields one more, empty part, which is skipped.
    while (start <= target.size()) {
        auto end = std::min(target.find('/', start), target.size());
        auto part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (stack.empty()) {
                return false;
            }
            stack.pop_back();
        } else {
            stack.emplace_back(part);
        }
    }
    return true;
}

// A name made only of "." components, such as "./": the archive's own root.
bool names_root(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    // "./" splits into "." and an empty part and passes; "./a" fails at "a".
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
    // The name may be null, from which a string cannot be built; it counts as empty.
    std::string name =
        archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // Hard links are told by their link field, not by the file type, so the type is not tested for
    // them. Devices, pipes and sockets are refused here.
    if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
        return std::unexpected(refused_entry(name, "only files, folders and links are unpacked"));
    }
    auto relative = files::sanitize_zip_entry_path(name);
    if (!relative) {
        // Archives made from "." carry an entry for the root itself. That folder already exists,
        // so the entry is skipped instead of failing the whole archive.
        if (type == AE_IFDIR && names_root(name)) {
            return false;
        }
        return std::unexpected(refused_entry(name, "it leaves the folder it is unpacked into"));
    }
    if (hardlink != nullptr) {
        // A hard link names another entry, counted from the archive's root and not from the link's
        // own folder, so it is checked and moved below the destination like a path.
        auto target = files::sanitize_zip_entry_path(hardlink);
        if (!target) {
            return std::unexpected(refused_entry(name, "it links to a file outside its folder"));
        }
        archive_entry_copy_hardlink(entry, (destination / *target).c_str());
    } else if (type == AE_IFLNK) {
        // A symbolic link keeps its target as written; it is only checked, since it is resolved
        // from the link's own folder.
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !link_stays_inside(*relative, target)) {
            return std::unexpected(refused_entry(name, "it links to a place outside its folder"));
        }
    }
    archive_entry_copy_pathname(entry, (destination / *relative).c_str());
    // The mask drops the setuid, setgid and sticky bits: 04755 becomes 0755. Folders also get full
    // owner access, 0555 becoming 0755, so the owner can still change or delete what is inside.
    auto perm = archive_entry_perm(entry) & 0777;
    archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : perm);
    return true;
}

// Passes libarchive's own block from reader to writer without a copy; the block holds only until
// the next read. The offset goes along, so gaps in a sparse file stay in place.
std::expected<void, UnpackError> copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            return {};
        }
        // libarchive's codes fall as they get worse, so anything below ARCHIVE_WARN is a failure,
        // while a mere warning lets the work go on.
        if (rc < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(in, "failed to read the archive"));
        }
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(out, "failed to write an unpacked file"));
        }
    }
}

}  // namespace

// The destination must exist, as it is resolved before anything is read. `what_kind` only serves
// the error texts.
std::expected<void, UnpackError> unpack_tar_gz(const fs::path& archive_path,
                                               const fs::path& destination,
                                               std::string_view what_kind) {
    std::error_code ec;
    // Links on the way to the destination are resolved once here, so the
    // link checks below see only what the archive itself makes.
    auto root = fs::canonical(destination, ec);
    if (ec) {
        return std::unexpected(failure(ec.value(), files::IoError{ec, destination}.message()));
    }
    // Both handles are freed by their deleters on each return below.
    ArchiveReader in(archive_read_new(), &archive_read_free);
    ArchiveWriter out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out) {
        return std::unexpected(failure(ENOMEM, "failed to set up the archive reader"));
    }
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Each path handed to the writer is absolute, so the option that refuses absolute paths is not
    // among these. SECURE_SYMLINKS refuses to write through a link: after an entry `a` linking to
    // `b`, an entry `a/file` fails. It would also trip over links in the destination's own path,
    // had that not been resolved.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), READ_BUFFER) != ARCHIVE_OK) {
        return std::unexpected(archive_failure(
            in.get(), fmt::format("failed to open {} {}", what_kind, archive_path.string())));
    }
    const auto what = fmt::format("failed to unpack {} {}", what_kind, archive_path.string());
    while (true) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(in.get(), what));
        }
        // The entry belongs to the reader and is changed in place; the next header replaces it.
        auto prepared = prepare_entry(entry, root);
        if (!prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
        if (!*prepared) {
            // Any contents left unread are passed over when the next header is read.
            continue;
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(out.get(), what));
        }
        // Folders, links and empty files carry no contents to copy.
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(in.get(), out.get()); !copied) {
                return copied;
            }
        }
        // Finishing each entry here brings up late errors, such as a mode or time that cannot be
        // set, before the next entry starts.
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(out.get(), what));
        }
    }
    // Folder modes and times are applied here, after their contents.
    if (archive_write_close(out.get()) < ARCHIVE_WARN) {
        return std::unexpected(archive_failure(out.get(), what));
    }
    return {};
}

}  // namespace utils::tar
