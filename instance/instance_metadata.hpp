#pragma once

// The instance metadata document: what one instance is made of. Backends
// publish it; the launcher keeps the document of every installed instance
// as "meta.json" in the instance directory, in its own compact form.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "auth/providers/base.hpp"
#include "instance/arguments.hpp"
#include "instance/assets.hpp"
#include "instance/authlib.hpp"
#include "instance/content.hpp"
#include "instance/install_params.hpp"
#include "instance/java/runtime.hpp"
#include "instance/localized.hpp"
#include "instance/manifest.hpp"
#include "instance/mod_sync.hpp"
#include "instance/rules.hpp"
#include "instance/version_metadata.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace instance::instance_metadata {

namespace fs = std::filesystem;

// The error of everything that works on an instance metadata document:
// reading and saving "meta.json", fetching a published document, planning
// an install from it and the queries over its version chain.
struct InstanceMetadataError {
    enum class Kind {
        MissingAssetIndex,
        MissingClientDownload,
        MissingVersionMetadata,
        ReadFileIo,
        Json,
        DownloadFileParsed,
        FetchFileParsed,
        VersionMetadata,
        Library,
        AssetsMetadata,
        DownloadFile,
        ReadFileParsed,
        ParseUrl,
        HashStruct,
        WriteFileJson,
        Manifest,
        MissingObject,
        PathMismatch,
        ModSync,
        GetDownloadTasks,
        // A path from the document that would leave the game directory.
        UnsafePath,
        // A planned target below a symbolic link that leads out of the game
        // directory.
        LinkOutsideGameDir,
    };
    // What the kind carries: nothing, a content rule's path, or the lower
    // error it wraps.
    using Source =
        std::variant<std::monostate, std::string, utils::files::IoError, utils::json::Error,
                     utils::files::DownloadFileParsedError, utils::files::FetchFileParsedError,
                     utils::files::DownloadFileError, utils::files::ReadFileParsedError,
                     utils::files::HashStructError, utils::files::WriteFileJsonError,
                     utils::url::ParseError, mod_sync::ModSyncError,
                     utils::files::GetDownloadTasksError, version_metadata::VersionMetadataError,
                     version_metadata::LibraryError, assets::AssetsMetadataError,
                     manifest::ManifestError, utils::paths::UnsafePathError>;

    Kind kind;
    Source source;

    static InstanceMetadataError missing_asset_index() { return {Kind::MissingAssetIndex, {}}; }
    static InstanceMetadataError missing_client_download() {
        return {Kind::MissingClientDownload, {}};
    }
    static InstanceMetadataError missing_version_metadata() {
        return {Kind::MissingVersionMetadata, {}};
    }
    static InstanceMetadataError missing_object(std::string rule_path) {
        return {Kind::MissingObject, std::move(rule_path)};
    }
    static InstanceMetadataError path_mismatch(std::string rule_path) {
        return {Kind::PathMismatch, std::move(rule_path)};
    }
    static InstanceMetadataError read_file_io(utils::files::IoError e) {
        return {Kind::ReadFileIo, e};
    }
    static InstanceMetadataError json(utils::json::Error e) { return {Kind::Json, std::move(e)}; }
    static InstanceMetadataError read_file_parsed(utils::files::ReadFileParsedError e) {
        return {Kind::ReadFileParsed, std::move(e)};
    }
    static InstanceMetadataError write_file_json(utils::files::WriteFileJsonError e) {
        return {Kind::WriteFileJson, std::move(e)};
    }
    static InstanceMetadataError parse_url(utils::url::ParseError e) { return {Kind::ParseUrl, e}; }
    static InstanceMetadataError download_file_parsed(utils::files::DownloadFileParsedError e) {
        return {Kind::DownloadFileParsed, std::move(e)};
    }
    static InstanceMetadataError fetch_file_parsed(utils::files::FetchFileParsedError e) {
        return {Kind::FetchFileParsed, std::move(e)};
    }
    static InstanceMetadataError download_file(utils::files::DownloadFileError e) {
        return {Kind::DownloadFile, std::move(e)};
    }
    static InstanceMetadataError hash_struct(utils::files::HashStructError e) {
        return {Kind::HashStruct, std::move(e)};
    }
    static InstanceMetadataError mod_sync(mod_sync::ModSyncError e) {
        return {Kind::ModSync, std::move(e)};
    }
    static InstanceMetadataError get_download_tasks(utils::files::GetDownloadTasksError e) {
        return {Kind::GetDownloadTasks, std::move(e)};
    }
    static InstanceMetadataError version_metadata(version_metadata::VersionMetadataError e) {
        return {Kind::VersionMetadata, std::move(e)};
    }
    static InstanceMetadataError library(version_metadata::LibraryError e) {
        return {Kind::Library, std::move(e)};
    }
    static InstanceMetadataError assets_metadata(assets::AssetsMetadataError e) {
        return {Kind::AssetsMetadata, std::move(e)};
    }
    static InstanceMetadataError manifest(manifest::ManifestError e) {
        return {Kind::Manifest, std::move(e)};
    }
    static InstanceMetadataError unsafe_path(utils::paths::UnsafePathError e) {
        return {Kind::UnsafePath, std::move(e)};
    }
    static InstanceMetadataError link_outside_game_dir(const fs::path& target) {
        return {Kind::LinkOutsideGameDir, target.string()};
    }

    // The kind's fixed text, followed by the carried path or the lower
    // error's message.
    std::string message() const;
    // The kind's name, with the payload's debug form in parentheses.
    std::string debug() const;
    // Whether a lower error is wrapped (not for the three "Missing" kinds,
    // MissingObject, PathMismatch and LinkOutsideGameDir).
    bool has_source() const;
    bool operator==(const InstanceMetadataError&) const = default;
};

struct InstanceMetadata {
    std::string id;
    std::optional<localized::LocalizedString> display_name;
    // The account provider the instance requires; none when any will do.
    std::optional<auth::providers::AuthProviderConfig> auth_backend;
    std::vector<content::ContentRule> content_rules;
    std::vector<content::ModEntry> mod_entries;
    mod_sync::ModSyncSettings mod_sync;
    content::ResourceSyncMode resource_sync = content::ResourceSyncMode::OnUpdate;
    // Where the instance's asset objects are downloaded from.
    utils::paths::ResourcesUrlBase resources_url_base;
    std::vector<version_metadata::Library> extra_forge_libs;
    version_metadata::Library authlib_injector;
    std::vector<java_runtime::JavaRuntime> java_runtimes;
    std::optional<std::string> default_xmx;  // "4G" and the like
    // The game version's document first, then each one that builds on it.
    std::vector<version_metadata::VersionMetadata> versions;
    // Whether the built-in library overrides are already applied to
    // `versions`' libraries.
    bool overrides_applied = false;

    bool operator==(const InstanceMetadata&) const = default;

    // Reads a whole document; only white space may follow it.
    static std::expected<InstanceMetadata, utils::json::Error> deserialize(std::string_view bytes);
    // The compact form: no white space, every key in declaration order.
    std::expected<std::string, utils::json::Error> serialize() const;

    // The document stored in the instance directory's "meta.json". Any
    // failure, a missing file included, is ReadFileParsed; the file is never
    // changed.
    static utils::runtime::Task<std::expected<InstanceMetadata, InstanceMetadataError>> read_local(
        utils::paths::InstanceDirFS dir);
    // Replaces "meta.json" with the compact form, atomically, creating the
    // directory when needed; a failure is WriteFileJson. The document is
    // serialised before this returns, so it need not outlive the task.
    utils::runtime::Task<std::expected<void, InstanceMetadataError>> save(
        utils::paths::InstanceDirFS dir) const;
    // The document of a published instance: the stored "meta.json" while
    // the file's SHA-1 is the one its manifest entry lists, otherwise the
    // document at `metadata_url`, whose bytes must have that SHA-1. Nothing
    // is written.
    static utils::runtime::Task<std::expected<InstanceMetadata, InstanceMetadataError>>
    read_or_fetch(utils::http::Client client, utils::url::Url metadata_url, std::string sha1,
                  utils::paths::InstanceDirFS dir);

    // ---- queries over the version chain ----

    // The libraries of the whole chain that apply on `platform`, in class
    // path order: the chain from its last document to its first, each
    // document's libraries with the built-in overrides applied (unless
    // `overrides_applied`), entries whose rules do not apply dropped, and one
    // version per group:artifact[:classifier] (the first met wins; entries
    // of that version are all kept).
    std::vector<version_metadata::Library> get_libraries_with_overrides(
        const rules::OsArch& platform) const;
    // The same for the build's platform.
    std::vector<version_metadata::Library> get_libraries_with_overrides() const;
    // The game and JVM argument templates of the chain: the first document's,
    // then each later document's lists appended; a later document in the
    // legacy form replaces all gathered so far.
    std::expected<arguments::Arguments, InstanceMetadataError> get_arguments() const;
    // The Java major version the first document asks for, "8" without one.
    std::string get_java_version() const;
    // Where the authlib-injector jar lies below the data directory's
    // "libraries" folder, when `provider` needs the agent; none when it does
    // not, or when the entry names no main jar.
    std::expected<std::optional<fs::path>, InstanceMetadataError> authlib_injector_path(
        const fs::path& data_dir, const auth::providers::AuthProviderConfig& provider) const;

    // ---- install planning ----

    // The whole plan of one install, sync or pre-launch check, and the mod
    // notices for the user, from four stages in order: game files (client
    // jar, libraries, authlib-injector), asset objects, the mods folder,
    // content rules. An unforced launch check of an "on_update" instance
    // skips the first two. Reads the disk and may download and store a
    // missing or damaged asset index; changes nothing else. The document
    // must outlive the task.
    utils::runtime::Task<
        std::expected<std::pair<install_params::TaskSet, std::vector<mod_sync::ModSyncWarning>>,
                      InstanceMetadataError>>
    get_all_install_tasks(utils::http::Client client, install_params::InstallParams params) const;

    // The content rules' checks, configuration edits and deletions. A
    // versioned rule is applied again only when its version rose since the
    // previous install (or the run is forced); a launch check applies only
    // "always" rules. The document must outlive the task.
    utils::runtime::Task<std::expected<install_params::TaskSet, InstanceMetadataError>>
    get_include_tasks(install_params::InstallParams params) const;
};

// A library's identity for de-duplication: its name without the version
// (group:artifact: for three parts, group:artifact:classifier for four)
// and the version. A name without ":" is its own key, with no version.
struct LibraryKey {
    std::string key;
    std::string version;
    bool operator==(const LibraryKey&) const = default;
};
LibraryKey library_key(std::string_view name);

}  // namespace instance::instance_metadata

template <>
struct utils::json::Record<instance::instance_metadata::InstanceMetadata> {
    using T = instance::instance_metadata::InstanceMetadata;
    static constexpr std::string_view name = "InstanceMetadata";
    // "default_xmx" has no default, so the positional form must hold all
    // fourteen values; the keyed form reads it as none when absent.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id).or_default(), field("display_name", &T::display_name).or_default(),
        field("auth_backend", &T::auth_backend).or_default(),
        field("content_rules", &T::content_rules).or_default(),
        field("mod_entries", &T::mod_entries).or_default(), field("mod_sync", &T::mod_sync),
        field("resource_sync", &T::resource_sync),
        field("resources_url_base", &T::resources_url_base).or_default(),
        field("extra_forge_libs", &T::extra_forge_libs).or_default(),
        field("authlib_injector", &T::authlib_injector)
            .or_default(&instance::authlib::default_authlib_injector_library),
        field("java_runtimes", &T::java_runtimes).or_default(),
        field("default_xmx", &T::default_xmx), field("versions", &T::versions).or_default(),
        field("overrides_applied", &T::overrides_applied));
};
