#pragma once

// Unpacking gzip-compressed tar archives from outside (Java runtimes, the
// launcher's own update package) without letting them reach beyond the
// folder they are unpacked into.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace utils::tar {

struct UnpackError {
    // The system's error, or EINVAL for a refused entry.
    std::error_code code;
    std::string text;
    bool operator==(const UnpackError&) const = default;
};

// Unpacks the archive below `destination`, an existing folder, reading it
// through a 32 KiB buffer. Regular files, folders and links are written; the
// read, write and execute bits and modification times recorded are applied
// (folders stay open to their owner, so the tree can be removed again);
// owners are not. An entry that would land outside the destination, write
// through a link, link to a place outside it, or is a device, FIFO or socket
// makes the whole unpack fail. `what` names the archive in messages ("Java
// archive"). Blocking.
std::expected<void, UnpackError> unpack_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination,
                                               std::string_view what);

}  // namespace utils::tar
