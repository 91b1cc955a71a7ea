#pragma once

// Small zip and tar.gz archives made by tests, including the hostile and
// broken kinds real archives must be refused for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::test::archives {

// One zip entry. The name is written byte for byte (anything: "../x", "/abs",
// "a\\b", bytes that are not UTF-8, an embedded NUL); a name ending in "/" is
// a directory entry.
struct ZipEntry {
    enum class Method { Stored, Deflated };

    std::string name{};
    std::string data{};
    Method method = Method::Deflated;
    // Full Unix mode with the file type (0100755, 040755, 0120777); when set
    // the entry is marked as made on Unix and the mode goes to the external
    // attributes.
    std::optional<std::uint32_t> unix_mode = std::nullopt;
    // Sets general-purpose flag bit 11 (the name is UTF-8).
    bool utf8_flag = false;
    // Records a CRC-32 that does not match the data.
    bool bad_crc = false;
    // Records this compression method number while storing the data as is
    // (for example 12 or 99, which readers do not decode).
    std::optional<std::uint16_t> method_override = std::nullopt;
    // Records this uncompressed size instead of the data's own.
    std::optional<std::uint32_t> declared_size = std::nullopt;
    // Writes no data of its own: the central record points at the local
    // header and data of the earlier entry with this position, as a zip bomb's
    // overlapping entries do. The names must be of equal length (readers
    // compare it with the local header's); `data` and the other fields are
    // then unused.
    std::optional<std::size_t> shares_data_of = std::nullopt;
};

// How the end of an archive is written.
struct ZipLayout {
    // A zip64 end record holding the entry count, which the classic end
    // record then gives as 0xffff; archives of more than 65,535 entries
    // need it.
    bool zip64_end = false;
};

// The bytes of a zip archive with the entries in order.
std::string zip_bytes(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {});

// Writes `zip_bytes` to a file. Throws std::runtime_error when the file
// cannot be written.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               const ZipLayout& layout = {});

// ---- mod jars ----

// "fabric.mod.json" naming `mod_id`.
ZipEntry fabric_metadata(std::string_view mod_id);
// A Forge-style TOML file whose first [[mods]] table names `mod_id`; NeoForge
// jars put it at "META-INF/neoforge.mods.toml".
ZipEntry mods_toml_metadata(std::string_view mod_id, std::string_view name = "META-INF/mods.toml");
// A legacy "mcmod.info" array naming `mod_id`.
ZipEntry mcmod_info_metadata(std::string_view mod_id);
// An entry of `size` bytes that do not compress, standing in for classes.
ZipEntry class_entry(std::string_view name, std::size_t size);
// An entry holding a whole jar of its own.
ZipEntry nested_jar(std::string_view name, const std::vector<ZipEntry>& entries);

// One tar entry. The name and link target are written as given.
struct TarEntry {
    enum class Type { File, Directory, Symlink, Hardlink, Fifo };

    std::string name{};
    std::string data{};  // files only
    Type type = Type::File;
    std::uint32_t mode = 0644;  // permission bits (setuid and setgid kept)
    std::string link_target{};  // symbolic and hard links only
};

// Writes a gzip-compressed tar archive (POSIX pax format) with the entries in
// order. Throws std::runtime_error when it cannot be written.
void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

}  // namespace vantor::test::archives
