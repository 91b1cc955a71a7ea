#pragma once

// The two manifests the launcher reads: a backend's list of the instances it
// publishes (fetched from its URL and cached in the launcher's own compact
// form), and the game publisher's list of game versions.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/providers/base.hpp"
#include "instance/localized.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/net/http.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace instance::manifest {

struct ManifestError {
    enum class Kind { Http, WriteFileJson, ReadFileJson };
    using Source = std::variant<utils::http::Error, utils::files::WriteFileJsonError,
                                utils::files::ReadFileParsedError>;

    Kind kind;
    Source source;

    std::string message() const;
    std::string debug() const;
    // The HTTP client's error of the Http kind: whether it timed out or
    // never connected decides how a backend is shown.
    const utils::http::Error* http_error() const {
        return std::get_if<utils::http::Error>(&source);
    }
    bool operator==(const ManifestError&) const = default;
};

// How long a backend manifest fetch may take in all: a server that answers
// too slowly counts as unreachable instead of holding the catalog forever.
inline constexpr std::chrono::milliseconds MANIFEST_FETCH_TIMEOUT = std::chrono::seconds(60);

// One instance a backend publishes.
struct InstanceManifestEntry {
    // With the manifest URL, this names the instance (its remote handle).
    std::string id;
    std::optional<localized::LocalizedString> display_name;
    // The instance's metadata document and the SHA-1 of its bytes.
    utils::url::Url url;
    std::string sha1;
    // The account provider the instance requires; none when any will do.
    std::optional<auth::providers::AuthProviderConfig> auth_backend;
    std::string required_java_version;
    // For display only.
    std::optional<std::string> minecraft_version;
    std::optional<std::string> loader;
    bool operator==(const InstanceManifestEntry&) const = default;
};

struct InstanceManifest {
    std::vector<InstanceManifestEntry> instances;
    bool operator==(const InstanceManifest&) const = default;

    // GET of the URL with the client's settings and an overall limit; every
    // failure (connection, time-out, status, body, a body that is not a
    // manifest) is Http with the client's error.
    static utils::runtime::Task<std::expected<InstanceManifest, ManifestError>> fetch(
        utils::http::Client client, utils::url::Url url,
        std::chrono::milliseconds overall_timeout = MANIFEST_FETCH_TIMEOUT);

    // A cached copy: read and parsed whole; a missing file is an error too.
    static utils::runtime::Task<std::expected<InstanceManifest, ManifestError>> load_from_file(
        std::filesystem::path path);

    // Writes the launcher's compact form (unknown keys gone, URLs
    // normalised) so that a reader finds the old copy or the new one. The
    // manifest is serialised at the call.
    utils::runtime::Task<std::expected<void, ManifestError>> save_to_file(
        std::filesystem::path path) const;
};

// ---------------------------------------------------------------------------
// The game publisher's version manifest

struct LatestVersions {
    std::string release;
    std::string snapshot;
    bool operator==(const LatestVersions&) const = default;
};

struct VanillaManifestEntry {
    std::string id;
    std::string type;  // "release", "snapshot", ... as published
    utils::url::Url url;
    std::string time;
    std::string release_time;
    std::string sha1;
    std::optional<std::uint8_t> compliance_level;
    bool operator==(const VanillaManifestEntry&) const = default;
};

struct VanillaVersionManifest {
    LatestVersions latest;
    std::vector<VanillaManifestEntry> versions;
    bool operator==(const VanillaVersionManifest&) const = default;

    // GET of the URL with the client's settings; every failure is Http.
    static utils::runtime::Task<std::expected<VanillaVersionManifest, ManifestError>> fetch(
        utils::http::Client client, utils::url::Url url);
};

// What the version-document download needs of one game version.
struct VersionMetadataInfo {
    std::string id;
    utils::url::Url url;
    std::string sha1;
    bool operator==(const VersionMetadataInfo&) const = default;
};

}  // namespace instance::manifest

template <>
struct utils::json::Record<instance::manifest::InstanceManifestEntry> {
    using E = instance::manifest::InstanceManifestEntry;
    static constexpr std::string_view name = "InstanceManifestEntry";
    static constexpr auto fields = std::tuple{
        field("id", &E::id),
        field("display_name", &E::display_name),
        field("url", &E::url),
        field("sha1", &E::sha1),
        field("auth_backend", &E::auth_backend),
        field("required_java_version", &E::required_java_version),
        field("minecraft_version", &E::minecraft_version).omit_if(is_empty),
        field("loader", &E::loader).omit_if(is_empty),
    };
};

template <>
struct utils::json::Record<instance::manifest::InstanceManifest> {
    static constexpr std::string_view name = "InstanceManifest";
    static constexpr auto fields =
        std::tuple{field("instances", &instance::manifest::InstanceManifest::instances)};
};

template <>
struct utils::json::Record<instance::manifest::LatestVersions> {
    using L = instance::manifest::LatestVersions;
    static constexpr std::string_view name = "LatestVersions";
    static constexpr auto fields =
        std::tuple{field("release", &L::release), field("snapshot", &L::snapshot)};
};

template <>
struct utils::json::Record<instance::manifest::VanillaManifestEntry> {
    using E = instance::manifest::VanillaManifestEntry;
    static constexpr std::string_view name = "VanillaManifestEntry";
    static constexpr auto fields = std::tuple{
        field("id", &E::id),
        field("type", &E::type),
        field("url", &E::url),
        field("time", &E::time),
        field("releaseTime", &E::release_time),
        field("sha1", &E::sha1),
        field("complianceLevel", &E::compliance_level),
    };
};

template <>
struct utils::json::Record<instance::manifest::VanillaVersionManifest> {
    using M = instance::manifest::VanillaVersionManifest;
    static constexpr std::string_view name = "VanillaVersionManifest";
    static constexpr auto fields =
        std::tuple{field("latest", &M::latest), field("versions", &M::versions)};
};
