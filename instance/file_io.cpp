/*
 * Reads whole files, replaces files by way of a temporary one and moves damaged ones aside.
 * Failures come back as values that pair a system error code with the path that failed, which may
 * be the parent directory or the temporary file rather than the path asked for. The JSON templates
 * of the header build on read_file and write_file_atomic and wrap their errors, whose texts are
 * formed at the end here.
 */
#include "instance/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace instance::file_io {

IoError io_error(std::error_code code, fs::path path) {
    return {code, std::move(path)};
}

fs::path InstanceDirFS::local_instance_descriptor_path() const {
    return instance_dir() / "local_instance.json";
}
fs::path InstanceDirFS::settings_path() const {
    return instance_dir() / "settings.json";
}
fs::path InstanceDirFS::meta_path() const {
    return instance_dir() / "meta.json";
}
fs::path InstanceDirFS::minecraft_dir() const {
    return instance_dir() / "minecraft";
}
fs::path InstanceDirFS::optional_mods_dir() const {
    return instance_dir() / "optional_mods";
}

std::expected<std::string, IoError> read_file(const fs::path& path) {
    // Reads errno at the moment it is called, so it must run before any other call that can change
    // it.
    const auto last_error = [&] {
        return io_error(std::error_code(errno, std::generic_category()), path);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal has taken no bytes, so the same read is tried again.
            if (errno == EINTR) {
                continue;
            }
            // Taken before close, which may overwrite errno.
            auto error = last_error();
            ::close(fd);
            return std::unexpected(std::move(error));
        }
        if (n == 0) {
            break;
        }
        // A read may fill less than the buffer, so only `n` bytes count: 20000 bytes could arrive
        // as 16384 and 3616, then 0 for the end.
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Writes `bytes` to a temporary file, flushes it and renames it over `path`,
// so a reader finds the old file or the new one, never half of one.
std::expected<void, IoError> write_file_atomic(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            return std::unexpected(io_error(ec, path.parent_path()));
        }
    }
    const fs::path temp = utils::files::temp_path_for(path);
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        return std::unexpected(io_error(std::error_code(errno, std::generic_category()), temp));
    }
    // The order matters: fwrite fills the stream's buffer, fflush hands it to the system and fsync
    // asks for it to reach the disk. The rename comes after, so the final name is not given to
    // data still in memory.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                         std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        fs::remove(temp, ec);
        return std::unexpected(io_error(
            std::error_code(written ? errno : write_errno, std::generic_category()), temp));
    }
    fs::rename(temp, path, ec);
    if (ec) {
        // A code of its own, so that the cleanup cannot replace the reason the rename failed.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(io_error(ec, path));
    }
    return {};
}

// Moves a damaged file aside to "<path>.corrupt-<seconds>"; none when there
// is nothing at the path.
std::expected<std::optional<fs::path>, IoError> backup_corrupt_file(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    // The link itself is looked at, not its target, so a dangling link still counts as something
    // to move.
    if (ec) {
        return std::nullopt;
    }
    const auto seconds =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    fs::path backup = path;
    // Appended to the name without a separator: "meta.json" at second 1700000000 becomes
    // "meta.json.corrupt-1700000000".
    backup += ".corrupt-" + std::to_string(seconds);
    fs::rename(path, backup, ec);
    if (ec) {
        return std::unexpected(io_error(ec, path));
    }
    return backup;
}

std::string ReadFileParsedError::message() const {
    if (kind == Kind::Io) {
        return "failed to read JSON file from disk: " + io.message();
    }
    return "failed to parse JSON file from disk: " + json.text();
}

std::string WriteFileJsonError::message() const {
    if (kind == Kind::Io) {
        return "failed to write JSON file to disk: " + io.message();
    }
    return "failed to serialize JSON payload: " + json.text();
}

}  // namespace instance::file_io
