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
#include <variant>

#include "utils/files/files.hpp"

namespace utils::tar {

// What one archive may write at most: far more than a Java runtime or the
// launcher's own bundle holds, far less than a small archive of zeros can.
struct UnpackLimits {
    std::uint64_t max_bytes = 1ull << 30;
    std::uint64_t max_entries = 100000;
    bool operator==(const UnpackLimits&) const = default;
};

struct UnpackError {
    enum class Kind {
        Destination,          // the destination cannot be resolved
        Setup,                // the archive reader or writer cannot be made
        Open,                 // the archive cannot be opened
        Unpack,               // an entry cannot be read or written
        ReadData,             // an entry's data cannot be read
        WriteData,            // an entry's data cannot be written
        TooLarge,             // the archive writes more than its limits allow
        NotFileFolderOrLink,  // a refused entry: a device, FIFO or socket
        LeavesFolder,         // a refused entry: its name leads outside
        LinksToFileOutside,   // a refused entry: a hard link to a file outside
        LinksThroughLink,     // a refused entry: a hard link through a link
        LinksOutside,         // a refused entry: a link to a place outside
    };
    // What the archive library said about a failed step.
    struct LibraryFailure {
        std::error_code code;
        std::string text;
        bool operator==(const LibraryFailure&) const = default;
    };

    Kind kind;
    // The archive as messages name it: what it is and its path ("Java
    // archive /d/.tmp/x.tar.gz").
    std::string archive;
    // Destination: the system's error; Open, Unpack, ReadData, WriteData:
    // the library's; TooLarge: the limits; a refused entry: its name.
    std::variant<std::monostate, files::IoError, LibraryFailure, UnpackLimits, std::string> source;

    // The system's error: EINVAL for a refused entry, EFBIG for one too large.
    std::error_code code() const;
    // "failed to unpack Java archive /d/x.tar.gz: {}", "refused archive entry
    // \"../x\": it leaves the folder it is unpacked into", ...
    std::string message() const;
    bool operator==(const UnpackError&) const = default;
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
