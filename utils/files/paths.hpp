#pragma once

// Paths inside the launcher's directories.
//
// Every place inside the data directory is first built as a relative path:
// UTF-8 text whose components are separated by "/" on every platform. It
// becomes a file-system path only at the last moment, when it is attached to
// a root.
//
// Text from outside (manifests, metadata documents, ids, archive entries) is
// attached to a root only through the refusing joins (`join_relative`,
// `join_name`), so nothing built from it can name a place outside that root.
// `Rel::attach` is for paths the launcher builds from its own names.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/async/runtime.hpp"
#include "utils/net/url.hpp"

namespace utils::paths {

// A relative path or name from outside input that cannot be attached safely.
struct UnsafePathError {
    enum class Kind {
        Empty,             // nothing at all
        Absolute,          // begins with "/"
        RootName,          // a drive or network prefix, on systems that have them
        ParentComponent,   // ".." anywhere
        CurrentComponent,  // "." anywhere
        EmptyComponent,    // "a//b", "a/", or a name given as ""
        Nul,               // a NUL character
        Backslash,         // a separator on some systems, never a name character here
        Separator,         // a "/" inside what must be a single name
        ShortAssetHash,    // an asset hash of fewer than two characters
    };

    Kind kind;
    std::string path;  // the text as given

    // "unsafe path " with the text quoted (control characters and bytes that
    // are not UTF-8 escaped, so the message stays one line), ": " and the
    // reason of the kind.
    std::string message() const;
    bool operator==(const UnsafePathError&) const = default;
};

// Checks a relative path written with "/" separators. Refused: the empty
// text, a leading "/", root names, empty components, ".." and "." components,
// NUL characters and backslashes. "." is refused rather than dropped because
// two spellings of one file ("mods/./a.jar" and "mods/a.jar") defeat the
// path comparisons that synchronisation relies on, and no well-formed
// document needs it.
std::expected<void, UnsafePathError> check_relative(std::string_view relative);

// `root` with the components of `relative` appended, or the reason it was refused.
std::expected<std::filesystem::path, UnsafePathError> join_relative(
    const std::filesystem::path& root, std::string_view relative);

// Checks one file or directory name: it follows the rules of one component
// of `check_relative`, and must not hold a "/".
std::expected<void, UnsafePathError> check_name(std::string_view name);

// `root` with one file or directory name appended, the name checked as by
// `check_name`.
std::expected<std::filesystem::path, UnsafePathError> join_name(const std::filesystem::path& root,
                                                                std::string_view name);

// What is left of `path` inside `root`: the components after those of the
// root, or none when `path` is not inside it. One rule for every check that
// keeps a place inside a root:
// - components are compared as written, nothing is resolved or made normal,
//   so both sides must be spelled alike (both the launcher's own joins, both
//   made normal, or both resolved);
// - the root itself is inside, with nothing left; a caller that wants only
//   what lies below it refuses an empty rest;
// - a trailing "/" on either side changes nothing; "/a/bc" is not inside
//   "/a/b";
// - a rest with a ".." component is not inside, wherever it would lead;
// - a relative path is never inside an absolute root, nor the other way round.
std::optional<std::filesystem::path> rest_within(const std::filesystem::path& path,
                                                 const std::filesystem::path& root);

// ---------------------------------------------------------------------------
// Relative paths

// Operations on relative paths; holds no data.
struct Rel {
    // A copy of `rel` with `component` appended: one leading "/" of the
    // component is dropped and one "/" put between the two when needed. The
    // component may itself hold "/" separators.
    static std::string join(std::string_view rel, std::string_view component);

    // `root` with the components of `rel` added one by one. Empty runs
    // between separators are skipped; "." and ".." are kept as they are and
    // nothing is checked, so this is only for paths the launcher builds from
    // its own names; outside input goes through `join_relative`.
    static std::filesystem::path attach(const std::filesystem::path& root, std::string_view rel);

    // The URL of `rel` below `base`: the base gets a trailing "/" so its last
    // segment stays a directory, then `rel` is resolved against it as a path
    // reference. "?" and "#" in `rel` are percent-encoded and the reference
    // is anchored with "./", so no text (a scheme-like "c:", "//host", a
    // query) can take the URL away from the base's scheme, host and path.
    // Fails only for a base that cannot be one ("mailto:x").
    static std::expected<url::Url, url::ParseError> to_url(std::string_view rel,
                                                           const url::Url& base);
};

// A copy of `url` whose path ends with "/"; query and fragment stay.
url::Url ensure_trailing_slash(const url::Url& url);

// ---------------------------------------------------------------------------
// The layout of the data directory. Operations give relative paths; where a
// root is passed in, the caller builds it from the literal named.

// "instances": one directory per instance.
struct InstancesDir {
    static std::string root();
    // `root`, then the directory name.
    static std::string instance_dir(std::string_view root, std::string_view dir_name);
};

// Root "versions".
struct VersionsDir {
    // <root>/<id>/<id>.json
    static std::string metadata_path(std::string_view root, std::string_view id);
    // <root>/<id>/<id>.jar
    static std::string client_jar_path(std::string_view root, std::string_view id);
};

// Root "assets".
struct AssetsDir {
    // <root>/indexes/<id>.json
    static std::string asset_index_path(std::string_view root, std::string_view id);
    // <root>/objects/<first two characters of the hash>/<hash>. A hash of
    // fewer than two characters, or one that is no single safe name (a "/",
    // "..", a NUL, a backslash), is refused rather than sliced.
    static std::expected<std::string, UnsafePathError> object_path(std::string_view root,
                                                                   std::string_view hash);
};

// The key of an asset object: the first two characters of its hash, "/" and
// the whole hash. It names the file below assets/objects and the object's
// URL below the resource base. Refused as for `AssetsDir::object_path`.
std::expected<std::string, UnsafePathError> asset_object_key(std::string_view hash);

// "libraries".
struct LibrariesDir {
    static std::string root();
};

// "natives", then the id.
struct NativesDir {
    static std::string for_id(std::string_view id);
};

// "logs".
struct LogsDir {
    static std::string root();
};

// One managed Java runtime: "java", then the Java version, as the directory.
struct JavaVersionDir {
    // <dir>/bin/<name>; callers pass the name "java".
    static std::string bin_path(std::string_view dir, std::string_view name);
};

// The instance directory could not be created.
struct EnsureDirError {
    enum class Kind { CreateDirectory };
    Kind kind = Kind::CreateDirectory;
    std::filesystem::path path;
    std::error_code code;

    // "Failed to create directory {}: {}" with the path and the system error.
    std::string message() const;
    bool operator==(const EnsureDirError&) const = default;
};

// One instance directory on disk: the data directory and the instance's
// directory relative to it ("instances", then its directory name). The
// directory name is one the launcher chose itself (a validated id or a name
// made unique with `allocate_unique_name`), so its paths are attached
// plainly. A plain value: cloned freely, holds no open handle.
struct InstanceDirFS {
    std::filesystem::path data_dir;
    std::string rel_dir;

    // The instance directory itself.
    std::filesystem::path instance_dir() const;
    // The game directory, "minecraft".
    std::filesystem::path minecraft_dir() const;
    // The per-instance user settings, "settings.json".
    std::filesystem::path settings_path() const;
    std::filesystem::path optional_mods_dir() const;
    std::filesystem::path local_instance_descriptor_path() const;
    // The instance metadata document, "meta.json".
    std::filesystem::path meta_path() const;

    // Creates the instance directory and every missing parent; an existing
    // directory is success.
    runtime::Task<std::expected<void, EnsureDirError>> ensure_dir() const;

    bool operator==(const InstanceDirFS&) const = default;
};

struct InstanceDir {
    // The instance directory `rel_dir` (from `InstancesDir::instance_dir`)
    // below `data_dir`.
    static InstanceDirFS with_data_dir(std::string rel_dir, std::filesystem::path data_dir);
};

// ---------------------------------------------------------------------------
// Where asset objects are fetched from

// The built-in base: the root of the game's official asset object server,
// parsed once on first use.
const url::Url& MOJANG_RESOURCES_URL_BASE();

// The base URL below which asset objects are fetched. A default value holds
// a copy of `MOJANG_RESOURCES_URL_BASE`; in JSON it is the URL's text.
struct ResourcesUrlBase {
    url::Url url = MOJANG_RESOURCES_URL_BASE();

    // The URL of an object from its key (`asset_object_key`): the key
    // resolved against the base as it is, no trailing slash added, anchored
    // and encoded as in `Rel::to_url`.
    std::expected<url::Url, url::ParseError> object_url(std::string_view key) const;

    bool operator==(const ResourcesUrlBase&) const = default;
};

// ---------------------------------------------------------------------------
// Library paths

// A library's relative path from which no sibling path can be formed.
struct LibraryError {
    enum class Kind { InvalidLibraryPath };
    Kind kind = Kind::InvalidLibraryPath;
    std::string path;

    // "Invalid library path: {}"
    std::string message() const;
    std::string debug() const;
    bool operator==(const LibraryError&) const = default;
};

}  // namespace utils::paths

template <>
struct utils::json::Codec<utils::paths::ResourcesUrlBase> {
    static std::expected<utils::paths::ResourcesUrlBase, Error> read(Reader& r) {
        auto url = Codec<utils::url::Url>::read(r);
        if (!url) {
            return std::unexpected(std::move(url.error()));
        }
        return utils::paths::ResourcesUrlBase{std::move(*url)};
    }
    static Value write(const utils::paths::ResourcesUrlBase& base) {
        return Codec<utils::url::Url>::write(base.url);
    }
};
