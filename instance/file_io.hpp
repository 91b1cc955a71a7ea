#pragma once

// The file steps the instance store and the metadata document need beyond
// utils/files: whole reads, atomic replacement, moving damaged files aside,
// and the paths of one instance directory. Blocking calls, for the pool for
// blocking work.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "utils/files.hpp"
#include "utils/json.hpp"

namespace instance::file_io {

namespace fs = std::filesystem;

using utils::files::IoError;

IoError io_error(std::error_code code, fs::path path);

// One instance directory: the data directory and "instances/<name>".
struct InstanceDirFS {
    fs::path data_dir;
    fs::path relative;

    fs::path instance_dir() const { return data_dir / relative; }
    fs::path local_instance_descriptor_path() const;
    fs::path settings_path() const;
    fs::path meta_path() const;
    fs::path minecraft_dir() const;
    fs::path optional_mods_dir() const;
    bool operator==(const InstanceDirFS&) const = default;
};

// The whole file.
std::expected<std::string, IoError> read_file(const fs::path& path);

// Creates the parent directories, writes `bytes` to a temporary file beside
// `path`, flushes it and renames it over `path`: a reader finds the old file
// or the new one, never half of one, and a failure leaves the old file.
std::expected<void, IoError> write_file_atomic(const fs::path& path, std::string_view bytes);

// Moves a damaged file aside to "<path>.corrupt-<seconds since the epoch>"
// and gives that path; none when there is nothing at the path.
std::expected<std::optional<fs::path>, IoError> backup_corrupt_file(const fs::path& path);

struct ReadFileParsedError {
    enum class Kind { Io, Json };
    Kind kind;
    IoError io{};
    utils::json::Error json{};

    // "failed to read JSON file from disk: {}" / "failed to parse JSON file
    // from disk: {}"
    std::string message() const;
    bool operator==(const ReadFileParsedError&) const = default;
};

struct WriteFileJsonError {
    enum class Kind { Io, Json };
    Kind kind;
    IoError io{};
    utils::json::Error json{};

    // "failed to write JSON file to disk: {}" / "failed to serialize JSON
    // payload: {}"
    std::string message() const;
    bool operator==(const WriteFileJsonError&) const = default;
};

// Reads the whole file and parses it as T.
template <class T>
std::expected<T, ReadFileParsedError> read_file_parsed(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) {
        return std::unexpected(ReadFileParsedError{ReadFileParsedError::Kind::Io, bytes.error()});
    }
    auto value = utils::json::from_str<T>(*bytes);
    if (!value) {
        return std::unexpected(
            ReadFileParsedError{ReadFileParsedError::Kind::Json, {}, std::move(value.error())});
    }
    return std::move(*value);
}

// Writes the compact JSON of `value` with `write_file_atomic`.
template <class T>
std::expected<void, WriteFileJsonError> write_file_json(const fs::path& path, const T& value) {
    auto text = utils::json::to_string(value);
    if (!text) {
        return std::unexpected(
            WriteFileJsonError{WriteFileJsonError::Kind::Json, {}, std::move(text.error())});
    }
    if (auto written = write_file_atomic(path, *text); !written) {
        return std::unexpected(WriteFileJsonError{WriteFileJsonError::Kind::Io, written.error()});
    }
    return {};
}

}  // namespace instance::file_io
