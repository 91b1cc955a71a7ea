#pragma once

// The mod id of a mod jar, read from the metadata file of its loader
// (Fabric, NeoForge, Forge, the legacy info files), else from the jars nested
// under "META-INF/jarjar/", else guessed from the jar's file name.
//
// Jars come from anywhere, so the search is bounded: nesting depth, the size
// of each metadata entry and nested jar, and the number of entries of an
// archive. A jar past a bound yields no id; the error says which bound.
//
// The `_sync` functions do the whole search on the calling thread and never
// throw, so a fuzzer can call them directly; the tasks run them on the
// runtime's pool for blocking work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/async/runtime.hpp"
#include "utils/text/json.hpp"

namespace utils::mod_id {

struct ExtractModIdError {
    enum class Kind {
        ReadJar,    // the jar, or an entry's data, could not be read
        OpenZip,    // not a zip archive, or an entry could not be opened
        ParseJson,  // a JSON metadata file that is not JSON
        ParseToml,  // a mods.toml that is not TOML
        Limit,      // the jar goes past one of the search's bounds
    };
    Kind kind;
    std::string cause;  // the reader's own message, or the bound passed

    // "file I/O failed while reading mod jar: {}" /
    // "failed to read mod jar as zip archive: {}" /
    // "failed to parse mod metadata JSON: {}" /
    // "failed to parse mod metadata TOML: {}" /
    // "mod jar is past a safety bound: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const ExtractModIdError&) const = default;
};

// A mod id, none, or why the jar could not be searched.
using ModIdResult = std::expected<std::optional<std::string>, ExtractModIdError>;

// The bounds of one search. Tests lower them to reach them cheaply.
struct Limits {
    // Levels of jars below the jar itself.
    std::size_t max_nesting = 4;
    // Uncompressed bytes of one metadata entry.
    std::uint64_t max_metadata_bytes = 4u << 20;
    // Uncompressed bytes of one nested jar.
    std::uint64_t max_nested_jar_bytes = 64u << 20;
    // Entries of one archive's central directory.
    std::uint64_t max_entries = 65536;
    // The whole search of one jar, its nested jars included: bytes inflated
    // from every entry read, and central-directory entries listed.
    std::uint64_t max_total_inflated_bytes = 256u << 20;
    std::uint64_t max_total_entries = 262144;
    // Dots outside strings and comments on one line of a TOML file; deeper
    // dotted keys would exhaust the TOML reader's stack.
    std::size_t max_toml_line_dots = 1024;
};

// The id of the jar at `path`: the metadata search, then, when it finds
// nothing, the file-name guess (logged as a warning). A read failure or a
// failed search is returned without a guess.
runtime::Task<ModIdResult> extract_mod_id(std::filesystem::path path);
ModIdResult extract_mod_id_sync(const std::filesystem::path& path, const Limits& limits = {});

// The metadata search over a jar held in memory; no file-name guess.
runtime::Task<ModIdResult> extract_mod_id_from_bytes(std::string bytes);
ModIdResult extract_mod_id_from_bytes_sync(std::string_view bytes, const Limits& limits = {});

// The id guessed from the last component of `path`: the file stem without
// its loader and packaging suffixes, cut before its first version-like
// piece, lower-cased with separators turned into "_". Logs nothing.
std::optional<std::string> mod_id_from_filename(const std::filesystem::path& path);

// Whether one "-"-separated piece of a file stem reads as a version ("1.2",
// "v2") or a loader word ("fabric", "forge", "neoforge", any letter case).
bool looks_like_version_part(std::string_view piece);

// Strict JSON, and when that fails, the same text with every control
// character turned into a space; the second error is the one returned.
std::expected<json::Value, json::Error> parse_json_lenient(std::string_view text);

// The legacy info files' blank lines inside strings: each pair of line feeds
// becomes the two characters "\n", then the remaining line feeds go.
std::string normalize_legacy_info_json(std::string_view text);

// "modid" of the first element of the document (an array) or of its
// "modList" array; without either list, the document's own "modid".
std::optional<std::string> parse_mcmod_info_first_modid(const json::Value& document);

}  // namespace utils::mod_id
