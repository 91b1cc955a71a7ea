#pragma once

// Forge and NeoForge: their version catalogues (the Forge promotions and
// Maven metadata files, the NeoForge Maven metadata document), how the
// loader version of a new instance is resolved from them, and generation:
// the installer's version document and the libraries it generated.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "build_config/loader_endpoints.hpp"
#include "generate/loader/forge_install.hpp"
#include "instance/version_metadata.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"
#include "utils/text/json.hpp"

namespace generate::loader::forge {

// ---------------------------------------------------------------------------
// Catalogues

struct ForgePromotionsError {
    enum class Kind { Http };
    Kind kind = Kind::Http;
    utils::http::Error http;

    // "network request failed while fetching Forge promotions metadata: {}"
    std::string message() const;
    bool operator==(const ForgePromotionsError&) const = default;
};

struct ForgeMavenMetadataError {
    enum class Kind { Http };
    Kind kind = Kind::Http;
    utils::http::Error http;

    // "network request failed while fetching Forge maven metadata: {}"
    std::string message() const;
    bool operator==(const ForgeMavenMetadataError&) const = default;
};

// The XML reader's complaint about a document.
struct XmlError {
    enum class Kind {
        Syntax,          // not well-formed XML
        MissingElement,  // an element the document must have is not there
    };
    // Syntax: the reader's description and the byte offset it stopped at.
    struct Position {
        std::string description;
        std::ptrdiff_t offset = 0;
        bool operator==(const Position&) const = default;
    };
    Kind kind;
    // MissingElement: the element's name.
    std::variant<Position, std::string> source;

    // "{description} at offset {offset}" / "missing field `{name}`"
    std::string message() const;
    bool operator==(const XmlError&) const = default;
};

struct NeoforgeMavenMetadataError {
    enum class Kind { Network, Xml };
    Kind kind;
    std::variant<utils::http::Error, XmlError> source;
    // "network request failed while fetching Neoforge maven metadata: {}" /
    // "failed to parse Neoforge maven metadata XML: {}"
    std::string message() const;
    bool operator==(const NeoforgeMavenMetadataError&) const = default;
};

// "promotions_slim.json": promotion keys ("<game>-recommended", ...) to
// Forge versions.
struct ForgePromotions {
    std::map<std::string, std::string> promos;
    bool operator==(const ForgePromotions&) const = default;

    static utils::runtime::Task<std::expected<ForgePromotions, ForgePromotionsError>> fetch(
        utils::http::Client client, build_config::loader_endpoints::LoaderEndpoints endpoints = {});

    // The value of "<game version>-recommended"; no other key counts.
    std::optional<std::string> get_latest_version(std::string_view game_version) const;
};

// "maven-metadata.json": per game version, the full versions
// "<game>-<forge>" published for it, in file order.
struct ForgeMavenMetadata {
    std::map<std::string, std::vector<std::string>> versions;
    bool operator==(const ForgeMavenMetadata&) const = default;

    static utils::runtime::Task<std::expected<ForgeMavenMetadata, ForgeMavenMetadataError>> fetch(
        utils::http::Client client, build_config::loader_endpoints::LoaderEndpoints endpoints = {});

    bool has_version(std::string_view game_version, std::string_view forge_version) const;
    // The game version's Forge versions, last listed first, without the
    // "<game>-" prefix; entries without that prefix are left out.
    std::vector<std::string> get_matching_versions(std::string_view game_version) const;
};

struct Versions {
    std::vector<std::string> version;
    bool operator==(const Versions&) const = default;
};

struct Versioning {
    Versions versions;
    bool operator==(const Versioning&) const = default;
};

// "maven-metadata.xml" of NeoForge: every published version in document order.
struct NeoforgeMavenMetadata {
    Versioning versioning;
    bool operator==(const NeoforgeMavenMetadata&) const = default;

    static utils::runtime::Task<std::expected<NeoforgeMavenMetadata, NeoforgeMavenMetadataError>>
    fetch(utils::http::Client client,
          build_config::loader_endpoints::LoaderEndpoints endpoints = {});

    // Listed anywhere in the document, whatever game version it is for.
    bool has_version(std::string_view version) const;
    // The versions that belong to the game version, newest first.
    std::vector<std::string> get_matching_versions(std::string_view game_version) const;
    std::optional<std::string> get_latest_matching_version(std::string_view game_version) const;
};

// The catalogue readers, on the bytes a service sent.
std::expected<ForgePromotions, utils::json::Error> parse_forge_promotions(std::string_view bytes);
std::expected<ForgeMavenMetadata, utils::json::Error> parse_forge_maven_metadata(
    std::string_view bytes);
std::expected<NeoforgeMavenMetadata, XmlError> parse_neoforge_maven_metadata(
    std::string_view bytes);

// "<game version>-<loader version>", the folder name of a loader version.
std::string get_full_version(std::string_view game_version, std::string_view loader_version);

struct GetForgeVersionError {
    enum class Kind { ForgePromotions, ForgeMavenMetadata, NeoforgeMavenMetadata, Forge };
    Kind kind;
    std::variant<ForgePromotionsError, ForgeMavenMetadataError, NeoforgeMavenMetadataError,
                 ForgeError>
        source;
    // "failed to fetch Forge promotions metadata: {}" /
    // "failed to fetch Forge maven metadata: {}" /
    // "failed to fetch Neoforge maven metadata: {}" /
    // "failed to resolve loader version: {}"
    std::string message() const;
    bool operator==(const GetForgeVersionError&) const = default;
};

// The loader version to generate: the requested one once the catalogue
// lists it (for old Forge versions also "<requested>-<game>"), else the
// recommended Forge promotion or the newest matching NeoForge version.
utils::runtime::Task<std::expected<std::string, GetForgeVersionError>> get_forge_version(
    utils::http::Client client, Loader loader, std::string game_version,
    std::optional<std::string> requested,
    build_config::loader_endpoints::LoaderEndpoints endpoints = {});

// ---------------------------------------------------------------------------
// Generation

struct ForgeGenerateError {
    enum class Kind {
        GetForgeVersion,
        InstallForge,
        VersionMetadata,
        GetFilesInDir,
        StripPrefix,
        // A game or loader version text that cannot name a folder or a URL segment.
        InvalidVersion,
    };
    // StripPrefix carries the path; InvalidVersion the text.
    using Source = std::variant<std::string, GetForgeVersionError, InstallForgeError,
                                ::instance::version_metadata::VersionMetadataError,
                                utils::files::GetFilesInDirError>;
    Kind kind;
    Source source;

    // "failed to resolve Forge/Neoforge version: {}" /
    // "failed to install Forge/Neoforge: {}" /
    // "failed to read generated version metadata: {}" /
    // "failed to enumerate generated Forge libraries: {}" /
    // "generated library path is outside installer libraries directory: {}" /
    // "invalid Forge/Neoforge version text: {}"
    std::string message() const;
    bool operator==(const ForgeGenerateError&) const = default;
};

struct ForgeGenerated {
    // The installer's document, exactly as it wrote it.
    ::instance::version_metadata::VersionMetadata version;
    // One per generated library jar, from the work folder to the data
    // directory's libraries folder, in listing order.
    std::vector<utils::files::CopyTask> copy_tasks;
    fs::path work_dir;
};

struct ForgeGenerator {
    std::optional<std::string> loader_version;
    const ::instance::version_metadata::VersionMetadata& vanilla;
    Loader loader;
    build_config::loader_endpoints::LoaderEndpoints endpoints{};
    InstallerJava java = default_installer_java();

    // The work folder of a loader version:
    // <data dir>/.<forge|neoforge>/<game>-<loader>.
    static fs::path work_dir_of(const fs::path& data_dir, Loader loader,
                                std::string_view full_version);

    utils::runtime::Task<std::expected<ForgeGenerated, ForgeGenerateError>> generate(
        fs::path data_dir, utils::http::Client client, utils::paths::InstanceDirFS dir) const;
};

}  // namespace generate::loader::forge

template <>
struct utils::json::Record<generate::loader::forge::ForgePromotions> {
    using T = generate::loader::forge::ForgePromotions;
    static constexpr std::string_view name = "ForgePromotions";
    static constexpr auto fields = std::tuple{field("promos", &T::promos)};
};

template <>
struct utils::json::Codec<generate::loader::forge::ForgeMavenMetadata> {
    using T = generate::loader::forge::ForgeMavenMetadata;
    static std::expected<T, Error> read(Reader& r) {
        auto versions = Codec<std::map<std::string, std::vector<std::string>>>::read(r);
        if (!versions) {
            return std::unexpected(std::move(versions.error()));
        }
        return T{std::move(*versions)};
    }
    static Value write(const T& metadata) { return to_value(metadata.versions); }
};
