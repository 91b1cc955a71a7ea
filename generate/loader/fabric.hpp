#pragma once

// Fabric: the loader list of a game version from the Fabric metadata
// service, and the loader's profile, a ready version document served for a
// game version and a loader version.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "build_config/loader_endpoints.hpp"
#include "instance/version_metadata.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/text/json.hpp"

namespace generate::loader::fabric {

struct FabricGeneratorError {
    enum class Kind {
        Network,          // the loader list could not be fetched or read
        NoVersionsFound,  // the list is empty; carries the game version
        VersionMetadata,  // the profile could not be fetched or read
        InvalidVersion,   // a version text that cannot name a URL segment
    };
    using Source = std::variant<std::monostate, std::string, utils::http::Error,
                                instance::version_metadata::VersionMetadataError>;

    Kind kind;
    Source source;

    static FabricGeneratorError invalid_version(std::string text) {
        return {Kind::InvalidVersion, std::move(text)};
    }
    // "network request failed while fetching Fabric metadata: {}",
    // "no Fabric versions found for game version {}",
    // "failed while processing Fabric version metadata: {}",
    // "invalid Fabric version text: {}".
    std::string message() const;
    bool operator==(const FabricGeneratorError&) const = default;
};

struct FabricVersionLoader {
    std::string version;
    bool operator==(const FabricVersionLoader&) const = default;
};

struct FabricVersionMeta {
    FabricVersionLoader loader;
    bool operator==(const FabricVersionMeta&) const = default;
};

// The loader list of one game version, in the service's order (newest first).
struct FabricVersionsMeta {
    std::vector<FabricVersionMeta> entries;
    bool operator==(const FabricVersionsMeta&) const = default;

    // GET <fabric>/v2/versions/loader/<game version>; every failure, a body
    // that is not a loader list included, is Network.
    static utils::runtime::Task<std::expected<FabricVersionsMeta, FabricGeneratorError>> fetch(
        utils::http::Client client, std::string game_version,
        build_config::loader_endpoints::LoaderEndpoints endpoints = {});

    std::vector<std::string_view> get_versions() const;
    std::optional<std::string_view> get_latest_version() const;
};

// Reads a loader list: a JSON array of {"loader": {"version": "..."}}.
std::expected<FabricVersionsMeta, utils::json::Error> parse_fabric_versions(std::string_view bytes);

// What Fabric generation starts from.
struct FabricGenerator {
    std::string minecraft_version;
    std::optional<std::string> loader_version;
    build_config::loader_endpoints::LoaderEndpoints endpoints{};

    static FabricGenerator create(std::string_view minecraft_version,
                                  std::optional<std::string> loader_version,
                                  build_config::loader_endpoints::LoaderEndpoints endpoints = {});

    // The profile of the requested loader version, or of the newest one the
    // list names; nothing is written to disk.
    utils::runtime::Task<
        std::expected<instance::version_metadata::VersionMetadata, FabricGeneratorError>>
    generate(utils::http::Client client) const;
};

// One GET of a profile, parsed as a version document.
utils::runtime::Task<std::expected<instance::version_metadata::VersionMetadata,
                                   instance::version_metadata::VersionMetadataError>>
download_fabric_metadata(utils::http::Client client, std::string url);

}  // namespace generate::loader::fabric

template <>
struct utils::json::Record<generate::loader::fabric::FabricVersionLoader> {
    using T = generate::loader::fabric::FabricVersionLoader;
    static constexpr std::string_view name = "FabricVersionLoader";
    static constexpr auto fields = std::tuple{field("version", &T::version)};
};

template <>
struct utils::json::Record<generate::loader::fabric::FabricVersionMeta> {
    using T = generate::loader::fabric::FabricVersionMeta;
    static constexpr std::string_view name = "FabricVersionMeta";
    static constexpr auto fields = std::tuple{field("loader", &T::loader)};
};

template <>
struct utils::json::Codec<generate::loader::fabric::FabricVersionsMeta> {
    using T = generate::loader::fabric::FabricVersionsMeta;
    static std::expected<T, Error> read(Reader& r) {
        auto entries = Codec<std::vector<generate::loader::fabric::FabricVersionMeta>>::read(r);
        if (!entries) {
            return std::unexpected(std::move(entries.error()));
        }
        return T{std::move(*entries)};
    }
    static Value write(const T& list) { return to_value(list.entries); }
};
