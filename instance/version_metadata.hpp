#pragma once

// Version documents: what one game or loader version is made of (libraries,
// main class, argument templates, client jar, asset index, Java version),
// their download entries, and the Maven paths of their libraries.
//
// A document is stored under the data directory as the exact bytes that were
// downloaded and never rewritten there; the launcher writes its own compact
// form only where a document is embedded in an instance's metadata.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "instance/arguments.hpp"
#include "instance/assets.hpp"
#include "instance/manifest.hpp"
#include "instance/rules.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace instance::version_metadata {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Download entries

// Stands for an empty "url" in a document, so that such an entry stays
// readable and writes back as "". No source serves it: its file can only be
// one already on disk.
inline constexpr std::string_view EMPTY_URL_PLACEHOLDER = "vantor-empty-url:";

struct Download {
    // As the document gives it; empty when no digest is known.
    std::string sha1;
    utils::url::Url url;
    std::uint64_t size = 0;
    bool operator==(const Download&) const = default;
};

// Field codec of a download's "url": "" reads as the placeholder, any other
// text must be an absolute URL (the parser's message is the error); the
// placeholder writes as "".
struct DownloadUrl {
    static std::expected<utils::url::Url, utils::json::Error> read(utils::json::Reader& r);
    static utils::json::Value write(const utils::url::Url& url);
};

// The check of the file at `target`: the entry's URL and size, and its
// SHA-1 unless that is empty (then the size alone decides).
utils::files::CheckTask get_check_task(const Download& download, fs::path target);

// ---------------------------------------------------------------------------
// Libraries

struct LibraryDownloads {
    std::optional<Download> artifact;
    // Classifier name to the download of that classifier's jar.
    std::optional<std::map<std::string, Download>> classifiers;
    bool operator==(const LibraryDownloads&) const = default;
};

struct Library {
    // group:artifact:version, optionally followed by ":" and a classifier.
    std::string name;
    std::optional<LibraryDownloads> downloads;
    // Absent: applies everywhere. Present (even empty): see rules_apply.
    std::optional<std::vector<rules::Rule>> rules;
    // A Maven repository base, used only when `downloads` is absent, with
    // the expected digest and size of the artifact fetched from it.
    std::optional<utils::url::Url> url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    // Natives key (get_arch_os_name) to the classifier of that platform.
    std::optional<std::map<std::string, std::string>> natives;
    bool operator==(const Library&) const = default;
};

struct LibraryError {
    enum class Kind {
        InvalidLibraryName,
        MissingLibraryUrl,
        InvalidNativeUrl,
        InvalidLibraryPath,
        Url,
        PathsLibrary,
    };

    Kind kind;
    std::string library;  // the library's name, always
    // InvalidLibraryPath: the path; Url and PathsLibrary: the lower error.
    std::variant<std::monostate, std::string, utils::url::ParseError, utils::paths::LibraryError>
        source;

    std::string message() const;
    std::string debug() const;
    bool operator==(const LibraryError&) const = default;
};

// The jar's path below the libraries directory, "/"-separated:
// group (dots as folders)/artifact/version/artifact-version[-classifier].jar.
// A version's "@jar" suffix is dropped. Every component must be a plain name.
std::expected<std::string, LibraryError> get_rel_path(std::string_view name);

// <data_dir>/libraries/<get_rel_path>.
std::expected<fs::path, LibraryError> get_path(std::string_view name, const fs::path& data_dir);

// The artifact's URL in the library's Maven repository (`url`), joined the
// way a browser resolves a link.
std::expected<utils::url::Url, LibraryError> get_inferred_url(const Library& library);

// The key of the platform in a `natives` map: the OS name, followed by
// "-arm64" or "-arm32" for those architectures.
std::string get_arch_os_name(std::string_view os, std::string_view arch);

// libraries/<group path>/<artifact>/<version>/<classifier>/<file name of the
// download's URL>, relative to the data directory.
std::expected<std::string, LibraryError> get_native_rel_path(std::string_view name,
                                                             std::string_view classifier,
                                                             const Download& download);

// The files of a library: its artifact first, then its natives jars; with a
// platform only the one its natives key names, without one every entry's
// (in key order). Rules are not evaluated here: callers filter first.
std::expected<std::vector<utils::files::CheckTask>, LibraryError> get_check_tasks(
    const Library& library, const fs::path& data_dir, const std::optional<rules::OsArch>& platform);

// A deep copy (every value here owns its data).
inline Library clone(const Library& library) {
    return library;
}

// ---------------------------------------------------------------------------
// Version documents

struct Downloads {
    std::optional<Download> client;
    bool operator==(const Downloads&) const = default;
};

struct JavaVersion {
    std::uint64_t major_version = 0;
    bool operator==(const JavaVersion&) const = default;
};

struct VersionMetadata {
    std::optional<arguments::Arguments> arguments;
    std::optional<assets::AssetIndex> asset_index;
    std::optional<Downloads> downloads;
    std::string id;
    std::optional<JavaVersion> java_version;
    std::vector<Library> libraries;
    std::string main_class;
    // Carried as published; the order of an instance's documents makes the
    // chain, nothing looks a version up through this.
    std::optional<std::string> inherits_from;
    // The single-line game arguments of older documents.
    std::optional<std::string> minecraft_arguments;
    bool operator==(const VersionMetadata&) const = default;
};

// Parses a whole document; only white space may follow it.
std::expected<VersionMetadata, utils::json::Error> parse(std::string_view bytes);

struct VersionMetadataError {
    enum class Kind {
        LibraryInVersion,
        Library,
        ReadFileParsed,
        Http,
        DownloadCheckIo,
        DownloadFileParsed,
        HashStruct,
        MissingMinecraftArguments,
        WriteFileJson,
        DownloadLibrary,
        HashFileIo,
        AssetsMetadata,
        // A version id from a document that names no folder of its own.
        InvalidVersionId,
        // A base URL below which no download entry can be placed.
        BaseUrl,
    };
    // LibraryInVersion: a library of the document with this id failed.
    struct InVersion {
        std::string version_id;
        LibraryError library;
        bool operator==(const InVersion&) const = default;
    };
    // DownloadLibrary: the jar at this address could not be downloaded.
    struct LibraryDownload {
        utils::url::Url url;
        utils::files::DownloadFileError error;
        bool operator==(const LibraryDownload&) const = default;
    };
    // HashFileIo: the jar at this path could not be read.
    struct LibraryFile {
        fs::path path;
        utils::files::IoError io;
        bool operator==(const LibraryFile&) const = default;
    };
    using Source =
        std::variant<std::monostate, LibraryError, InVersion, utils::files::ReadFileParsedError,
                     utils::http::Error, utils::files::GetDownloadTasksError,
                     utils::files::DownloadFileParsedError, utils::files::HashStructError,
                     utils::files::WriteFileJsonError, LibraryDownload, LibraryFile,
                     assets::AssetsMetadataError, utils::paths::UnsafePathError,
                     utils::url::ParseError>;

    Kind kind;
    Source source;

    static VersionMetadataError missing_minecraft_arguments() {
        return {Kind::MissingMinecraftArguments, {}};
    }
    static VersionMetadataError wrap(Kind kind, Source source) { return {kind, std::move(source)}; }

    std::string message() const;
    std::string debug() const;
    bool operator==(const VersionMetadataError&) const = default;
};

// Reads <root>/versions/<id>/<id>.json. The root is the data directory or a
// loader installer's work folder. Nothing is downloaded, repaired or moved.
utils::runtime::Task<std::expected<VersionMetadata, VersionMetadataError>> read_local(
    fs::path root, std::string id);

// The document of one upstream game version: the stored one when its SHA-1
// matches, otherwise downloaded and stored as the exact bytes received. A
// download that does not parse, or whose bytes do not match the SHA-1, is
// neither stored nor used.
utils::runtime::Task<std::expected<VersionMetadata, VersionMetadataError>> read_or_download(
    utils::http::Client client, manifest::VersionMetadataInfo info, fs::path root);

// The files this version needs on disk: its asset objects (the index read or
// downloaded on the way; objects checked by size), its client jar, then the
// files of every library whatever its rules, in library order.
utils::runtime::Task<std::expected<std::vector<utils::files::CheckTask>, VersionMetadataError>>
get_check_tasks(VersionMetadata version, utils::http::Client client, fs::path root,
                utils::paths::ResourcesUrlBase resources_url_base,
                std::optional<rules::OsArch> platform);

// A copy whose download entries all point below `base_url`, at the path the
// file has below the data directory (versions/..., assets/indexes/...,
// libraries/...). A library that names only a repository gets a complete
// artifact entry: a SHA-1 and size it lacks are taken from its jar in the
// data directory, downloaded first when missing.
utils::runtime::Task<std::expected<VersionMetadata, VersionMetadataError>>
with_replaced_download_urls(VersionMetadata version, utils::http::Client client,
                            utils::url::Url base_url, fs::path data_dir);

// One GET of the URL text and the body parsed as a document; nothing is
// stored and no digest is known. Every failure, a body that does not parse
// included, is Http.
utils::runtime::Task<std::expected<VersionMetadata, VersionMetadataError>> fetch(
    utils::http::Client client, std::string url);

// The document's game and JVM argument lists: its "arguments" when present,
// otherwise its "minecraftArguments" line split into plain game entries with
// the legacy JVM list. A document with neither is MissingMinecraftArguments.
std::expected<arguments::Arguments, VersionMetadataError> get_arguments(
    const VersionMetadata& version);

}  // namespace instance::version_metadata

template <>
struct utils::json::Record<instance::version_metadata::Download> {
    using D = instance::version_metadata::Download;
    static constexpr std::string_view name = "Download";
    static constexpr auto fields =
        std::tuple{field("sha1", &D::sha1),
                   field("url", &D::url).with<instance::version_metadata::DownloadUrl>(),
                   field("size", &D::size)};
};

template <>
struct utils::json::Record<instance::version_metadata::LibraryDownloads> {
    using D = instance::version_metadata::LibraryDownloads;
    static constexpr std::string_view name = "LibraryDownloads";
    static constexpr auto fields =
        std::tuple{field("artifact", &D::artifact), field("classifiers", &D::classifiers)};
};

template <>
struct utils::json::Record<instance::version_metadata::Library> {
    using L = instance::version_metadata::Library;
    static constexpr std::string_view name = "Library";
    static constexpr auto fields = std::tuple{
        field("name", &L::name),      field("downloads", &L::downloads), field("rules", &L::rules),
        field("url", &L::url),        field("sha1", &L::sha1),           field("size", &L::size),
        field("natives", &L::natives)};
};

template <>
struct utils::json::Record<instance::version_metadata::Downloads> {
    static constexpr std::string_view name = "Downloads";
    static constexpr auto fields =
        std::tuple{field("client", &instance::version_metadata::Downloads::client)};
};

template <>
struct utils::json::Record<instance::version_metadata::JavaVersion> {
    static constexpr std::string_view name = "JavaVersion";
    static constexpr auto fields =
        std::tuple{field("majorVersion", &instance::version_metadata::JavaVersion::major_version)};
};

template <>
struct utils::json::Record<instance::version_metadata::VersionMetadata> {
    using V = instance::version_metadata::VersionMetadata;
    static constexpr std::string_view name = "VersionMetadata";
    static constexpr auto fields = std::tuple{
        field("arguments", &V::arguments),
        field("assetIndex", &V::asset_index),
        field("downloads", &V::downloads),
        field("id", &V::id),
        field("javaVersion", &V::java_version),
        field("libraries", &V::libraries),
        field("mainClass", &V::main_class),
        field("inheritsFrom", &V::inherits_from),
        field("minecraftArguments", &V::minecraft_arguments),
    };
};
