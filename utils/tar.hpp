#pragma once

// Unpacking gzip-compressed tar archives from outside (Java runtimes, the
// launcher's own update package) without letting them reach beyond the
// folder they are unpacked into.

#include <cstdint>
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

// What one archive may write at most: far more than a Java runtime or the
// launcher's own bundle holds, far less than a small archive of zeros can.
struct UnpackLimits {
    std::uint64_t max_bytes = 1ull << 30;
    std::uint64_t max_entries = 100000;
};

// Unpacks the archive below `destination`, an existing folder, reading it
// through a 32 KiB buffer. Regular files, folders and links are written; the
// read, write and execute bits and modification times recorded are applied
// (folders stay open to their owner, so the tree can be removed again);
// owners are not. An entry that would land outside the destination, write
// through a link, link to a place outside it (followed through the links
// the archive made before it, and checked again once all are made), or is a
// device, FIFO or socket makes the whole unpack fail, and so does an archive
// that writes more than `limits` allow; a failed unpack removes what it
// made. `what` names the archive in messages ("Java archive"). Blocking.
std::expected<void, UnpackError> unpack_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination,
                                               std::string_view what,
                                               const UnpackLimits& limits = {});

}  // namespace utils::tar
