#pragma once

// The instance generator: builds the metadata document of an instance from
// a game version and a loader (vanilla, Fabric, Forge, NeoForge), with the
// files that must be present for it and the files to copy into place.
//
// In publishing mode (a `PublishSettings`, which the launcher's own flows
// never pass) it also turns the content rules and mod jars of a prepared
// source folder into downloadable objects under a base URL, lists the
// libraries a Forge or NeoForge installer generated with URLs under it and,
// when asked, points every download of the version documents there.

#include <compare>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "auth/providers/base.hpp"
#include "build_config/loader_endpoints.hpp"
#include "generate/glob.hpp"
#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "instance/authlib.hpp"
#include "instance/content.hpp"
#include "instance/instance_metadata.hpp"
#include "instance/loader.hpp"
#include "instance/localized.hpp"
#include "instance/manifest.hpp"
#include "instance/mod_id.hpp"
#include "instance/mod_sync.hpp"
#include "instance/rules.hpp"
#include "instance/version_metadata.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"

namespace generate::instance {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Records

struct InstanceSpec {
    std::optional<::instance::localized::LocalizedString> display_name;
    std::string id;
    // Looked up exactly in the upstream version manifest.
    std::string minecraft_version;
    // Used only in publishing mode, with `source_root`.
    std::vector<::instance::content::ContentRule> content_rules;
    ::instance::mod_sync::ModSyncSettings mod_sync;
    // Absent: the loader step picks one. Ignored for vanilla.
    std::optional<std::string> loader_version;
    // The prepared folder the content rules and "mods" refer to.
    std::optional<fs::path> source_root;
    std::optional<std::string> default_xmx;
    std::optional<auth::providers::AuthProviderConfig> auth_backend;
    // File-name glob to the operating systems ("windows", "osx", "linux")
    // the mod jars it matches apply to.
    std::map<std::string, std::vector<std::string>> mod_os_globs;
    ::instance::content::ResourceSyncMode resource_sync =
        ::instance::content::ResourceSyncMode::OnUpdate;
    ::instance::loader::LoaderKind loader = ::instance::loader::LoaderKind::Vanilla;
};

struct PublishSettings {
    utils::url::Url base_url;
    // Also mirror the game files: list every version document's files as
    // check tasks and point their downloads and the asset base below
    // `base_url`.
    bool replace_download_urls = false;
};

struct GeneratedInstance {
    ::instance::instance_metadata::InstanceMetadata metadata;
    // Files that must exist under the data directory, in step order.
    std::vector<utils::files::CheckTask> check_tasks;
    std::vector<utils::files::CopyTask> copy_tasks;
    // Publishing with `replace_download_urls` only: the asset index file of
    // every version document that names one.
    std::vector<fs::path> asset_index_paths;
};

// ---------------------------------------------------------------------------
// Errors

struct GetObjectsError {
    enum class Kind {
        Io,
        HashFiles,
        StripPrefix,
        RelativePath,
        Url,
        IncludeFileNotFound,
        IncludeFileIsDirectory,
        IncludeDirectoryIsFile,
        // A rule or object path that would leave the game directory.
        UnsafePath,
    };
    // The relative path, or the text of StripPrefix and RelativePath.
    using Source = std::variant<std::string, utils::files::IoError, utils::files::HashFilesError,
                                utils::url::ParseError>;
    Kind kind;
    Source source;

    // "failed to enumerate include files: {}" ... "include file not found: {}";
    // UnsafePath: "content path leaves the game directory: {}".
    std::string message() const;
    bool operator==(const GetObjectsError&) const = default;
};

struct ExtraForgeLibsError {
    enum class Kind { BadLibraryName, OutsideLibrariesDir, InvalidLayout, MissingFileName };
    Kind kind;
    std::string text;  // the file stem, or the jar's path

    // "bad library name: {}" / "extra forge library path is outside
    // libraries dir: {}" / "invalid forge library layout under libraries
    // dir: {}" / "missing file name for path: {}"
    std::string message() const;
    bool operator==(const ExtraForgeLibsError&) const = default;
};

struct GetExtraForgeLibsError {
    enum class Kind {
        Io,
        ExtraForgeLibs,
        HashFiles,
        // The base URL can hold no library path.
        Url,
    };
    Kind kind;
    std::variant<utils::files::IoError, ExtraForgeLibsError, utils::files::HashFilesError,
                 utils::url::ParseError>
        source;

    // "failed to read extra forge library metadata: {}" / "failed to parse
    // extra forge library paths: {}" / "failed to hash extra forge
    // libraries: {}" / "failed to build extra forge library URL: {}"
    std::string message() const;
    bool operator==(const GetExtraForgeLibsError&) const = default;
};

struct GenerateError {
    enum class Kind {
        Manifest,
        VersionMetadata,
        VanillaVersionNotFound,
        Fabric,
        Forge,
        ExtraForgeLibs,
        GetObjects,
        AuthlibLibrary,
        IncludeObjectsSet,
        BlockedModInPack,
        OverrideModNotInPack,
        ConflictingModSyncPolicy,
        DuplicateOptionalSet,
        ModIdExtract,
        // A mod jar whose file name is empty or not UTF-8.
        ModFileName,
        InvalidModGlob,
        UnknownOs,
        ConflictingModOs,
        DuplicateModId,
    };
    // ModIdExtract: the jar's path and why its mod id could not be read.
    struct ModIdJar {
        std::string jar;
        utils::mod_id::ExtractModIdError error;
        bool operator==(const ModIdJar&) const = default;
    };
    // InvalidModGlob: the glob and why it does not compile.
    struct ModGlob {
        std::string glob;
        GlobError error;
        bool operator==(const ModGlob&) const = default;
    };
    // The lower error a kind wraps, the mod id, set id, OS name, file name or
    // jar path it names, or a jar or glob with its error.
    using Source =
        std::variant<std::monostate, ::instance::manifest::ManifestError,
                     ::instance::version_metadata::VersionMetadataError,
                     loader::fabric::FabricGeneratorError, loader::forge::ForgeGenerateError,
                     GetExtraForgeLibsError, GetObjectsError,
                     ::instance::version_metadata::LibraryError, std::string, ModIdJar, ModGlob>;

    Kind kind;
    Source source{};

    static GenerateError named(Kind kind, std::string text) { return {kind, std::move(text)}; }

    // The kind's text with the cause's message, or with what it names.
    std::string message() const;
    bool operator==(const GenerateError&) const = default;
};

// ---------------------------------------------------------------------------
// The generator

// Reads the mod id of a jar: an id, none when the jar names none, or the
// reason it could not be read.
using ModIdReader = std::function<utils::runtime::Task<utils::mod_id::ModIdResult>(fs::path jar)>;

// The program's own: `utils::mod_id::extract_mod_id` (the jar's metadata,
// else a guess from its file name).
ModIdReader default_mod_id_reader();

// The upstream version manifest's address, parsed once.
const utils::url::Url& VANILLA_MANIFEST_URL();

struct InstanceGenerator {
    InstanceSpec spec;
    std::optional<PublishSettings> publish;
    utils::http::Client client;
    // The services; the public ones unless a test points elsewhere.
    utils::url::Url manifest_url = VANILLA_MANIFEST_URL();
    build_config::loader_endpoints::LoaderEndpoints endpoints{};
    loader::forge::InstallerJava java = loader::forge::default_installer_java();
    ModIdReader read_mod_id = default_mod_id_reader();
    // The authlib-injector library every instance carries.
    ::instance::version_metadata::Library authlib_injector =
        ::instance::authlib::default_authlib_injector_library();

    // `generate_with_mod_entries` without given mod entries.
    utils::runtime::Task<std::expected<GeneratedInstance, GenerateError>> generate(
        utils::paths::InstanceDirFS dir, fs::path data_dir,
        std::optional<::instance::rules::OsArch> platform) &&;

    // The whole generation. `dir` gives the library and asset paths of
    // check tasks, `data_dir` the place of version documents and loader
    // work folders (both the launcher's data directory). Given mod entries
    // are used as they are; without, publishing collects them from the
    // source folder's "mods".
    utils::runtime::Task<std::expected<GeneratedInstance, GenerateError>> generate_with_mod_entries(
        utils::paths::InstanceDirFS dir, fs::path data_dir,
        std::optional<::instance::rules::OsArch> platform,
        std::optional<std::vector<::instance::content::ModEntry>> mod_entries) &&;
};

// ---------------------------------------------------------------------------
// Content rules and mod entries (publishing mode)

// `root` with the "/"-separated pieces of `rel` appended, empty pieces
// skipped, so "config/" and "config" name one place.
fs::path source_path(const fs::path& root, std::string_view rel);

// The order of content rule paths, piece by piece: "." below ".." below any
// other piece, others as bytes; a path that is a prefix of another is less.
std::strong_ordering compare_rule_paths(std::string_view a, std::string_view b);

utils::runtime::Task<std::expected<::instance::content::Object, GetObjectsError>> get_file_object(
    fs::path source_root, std::string rel, utils::url::Url base_url, std::string rel_dir);

utils::runtime::Task<std::expected<std::vector<::instance::content::Object>, GetObjectsError>>
get_directory_objects(fs::path source_root, std::string rel, utils::url::Url base_url,
                      std::string rel_dir, std::set<fs::path> excluded);

struct OsFilter {
    Glob glob;
    std::vector<std::string> os;  // sorted, without repeats
};

std::expected<std::vector<OsFilter>, GenerateError> compile_os_filters(
    const std::map<std::string, std::vector<std::string>>& mod_os_globs);

utils::runtime::Task<std::expected<std::vector<::instance::content::ModEntry>, GenerateError>>
collect_mod_entries(fs::path source_root, utils::url::Url base_url, std::string rel_dir,
                    ::instance::mod_sync::ModSyncSettings mod_sync,
                    std::map<std::string, std::vector<std::string>> mod_os_globs,
                    ModIdReader read_mod_id);

std::expected<void, GenerateError> validate_duplicate_mod_ids(
    const std::vector<::instance::content::ModEntry>& entries);

// By mod id as bytes, stably.
void sort_mod_entries(std::vector<::instance::content::ModEntry>& entries);

// The content-rule step: the rules, most specific path first, with the
// objects of their files filled in and a copy per file appended to
// `copy_tasks`; the rule "mods" is dropped.
utils::runtime::Task<std::expected<std::vector<::instance::content::ContentRule>, GenerateError>>
process_content_rules(std::vector<::instance::content::ContentRule> rules, fs::path source_root,
                      utils::url::Url base_url, utils::paths::InstanceDirFS dir,
                      std::vector<utils::files::CopyTask>& copy_tasks);

// Blocked ids must be absent from the pack, required and optional ones
// present, and no id may stand in two policies.
std::expected<void, GenerateError> check_mod_sync(
    const std::vector<::instance::content::ModEntry>& entries,
    const ::instance::mod_sync::ModSyncSettings& mod_sync);

// ---------------------------------------------------------------------------
// Libraries a Forge or NeoForge installer generated (publishing mode)

struct ParsedExtraLib {
    fs::path path;
    std::string rel;   // below the libraries folder, "/" separators
    std::string name;  // group:artifact:version[:classifier...]
};

std::expected<std::optional<ParsedExtraLib>, ExtraForgeLibsError> parse_extra_forge_lib(
    const fs::path& candidate, const fs::path& libraries_dir);

utils::runtime::Task<
    std::expected<std::vector<::instance::version_metadata::Library>, GetExtraForgeLibsError>>
get_extra_forge_libs(std::vector<fs::path> candidates, fs::path work_dir, utils::url::Url base_url,
                     std::unordered_set<std::string> known_names);

}  // namespace generate::instance
