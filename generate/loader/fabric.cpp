/*
 * Turns a game version and an optional loader version into Fabric version metadata through
 * requests to the Fabric metadata service. Generation takes the requested loader version, or
 * fetches the loader list and uses its first entry, then checks both texts and downloads the
 * profile for that pair. Both requests build on one endpoint prefix. A failing step ends the work
 * at once with an error whose kind names it and whose source feeds the message.
 */
#include "generate/loader/fabric.hpp"

#include <fmt/format.h>

#include "generate/loader/version_text.hpp"
#include "utils/error.hpp"
#include "utils/net/url.hpp"
#include "utils/system/logging.hpp"

using build_config::loader_endpoints::LoaderEndpoints;
using instance::version_metadata::VersionMetadata;
using instance::version_metadata::VersionMetadataError;
using utils::runtime::Task;

namespace generate::loader::fabric {

namespace {

const utils::logging::Logger log{"generate::loader::fabric"};

using Kind = FabricGeneratorError::Kind;

// The Fabric loader endpoint: the service's address and "/v2/versions/loader/".
std::string loader_endpoint(const LoaderEndpoints& endpoints) {
    // Ends in a slash so callers can append an encoded segment directly; the base URL is joined as
    // is, so it must not end in one itself.
    return endpoints.fabric_meta_url + "/v2/versions/loader/";
}

}  // namespace

// The source is a bare text for NoVersionsFound and InvalidVersion, so those two are worded
// differently: the game version is appended plainly, a rejected text is quoted so its exact extent
// shows.
std::string FabricGeneratorError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case Kind::Network:
            return utils::error::with_cause("network request failed while fetching Fabric metadata",
                                            cause);
        case Kind::NoVersionsFound:
            return "no Fabric versions found for game version " + cause;
        case Kind::VersionMetadata:
            return utils::error::with_cause("failed while processing Fabric version metadata",
                                            cause);
        case Kind::InvalidVersion:
            return utils::error::with_cause("invalid Fabric version text",
                                            utils::json::quoted(cause));
    }
    return cause;
}

std::expected<FabricVersionsMeta, utils::json::Error> parse_fabric_versions(
    std::string_view bytes) {
    return utils::json::from_str<FabricVersionsMeta>(bytes);
}

Task<std::expected<FabricVersionsMeta, FabricGeneratorError>> FabricVersionsMeta::fetch(
    utils::http::Client client, std::string game_version, LoaderEndpoints endpoints) {
    // Checked before any request because the text becomes a URL segment; this gives
    // InvalidVersion, while transport and parsing failures below become Network.
    if (!is_game_version_id(game_version)) {
        co_return std::unexpected(FabricGeneratorError::invalid_version(std::move(game_version)));
    }
    auto url = loader_endpoint(endpoints) + utils::url::encode_component(game_version);
    auto request = utils::http::Request::get(url);
    auto list =
        co_await utils::http::fetch_json<FabricVersionsMeta>(std::move(client), std::move(request));
    if (!list) {
        co_return std::unexpected(FabricGeneratorError{Kind::Network, std::move(list.error())});
    }
    co_return std::move(*list);
}

// The views point into this list's own strings, so they hold only while the list lives unchanged.
std::vector<std::string_view> FabricVersionsMeta::get_versions() const {
    std::vector<std::string_view> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        out.push_back(entry.loader.version);
    }
    return out;
}

// No versions are compared: the first entry counts as latest because the service lists newest
// first. The view borrows from the list.
std::optional<std::string_view> FabricVersionsMeta::get_latest_version() const {
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries.front().loader.version;
}

FabricGenerator FabricGenerator::create(std::string_view minecraft_version,
                                        std::optional<std::string> loader_version,
                                        LoaderEndpoints endpoints) {
    return {std::string(minecraft_version), std::move(loader_version), std::move(endpoints)};
}

Task<std::expected<VersionMetadata, VersionMetadataError>> download_fabric_metadata(
    utils::http::Client client, std::string url) {
    return instance::version_metadata::fetch(std::move(client), std::move(url));
}

Task<std::expected<VersionMetadata, FabricGeneratorError>> FabricGenerator::generate(
    utils::http::Client client) const {
    // Copies: the generator may be a temporary of the caller's co_await.
    std::string game = minecraft_version;
    std::optional<std::string> requested = loader_version;
    LoaderEndpoints where = endpoints;

    log.info("Generating Fabric {}, minecraft version {}", requested.value_or("<auto>"), game);
    std::string version;
    if (requested) {
        // A requested version skips the list request, so it is not checked against the published
        // versions here.
        version = std::move(*requested);
    } else {
        auto list = co_await FabricVersionsMeta::fetch(client, game, where);
        if (!list) {
            co_return std::unexpected(std::move(list.error()));
        }
        auto latest = list->get_latest_version();
        if (!latest) {
            co_return std::unexpected(FabricGeneratorError{Kind::NoVersionsFound, game});
        }
        log.info("Loader version not specified, using latest version: {}", *latest);
        // Copied because the view points into the list, which is destroyed at the end of this
        // block.
        version = std::string(*latest);
    }
    // The list fetch makes this check too, but a requested version bypasses that fetch, so the
    // game version is checked here for both paths.
    if (!is_game_version_id(game)) {
        co_return std::unexpected(FabricGeneratorError::invalid_version(game));
    }
    if (!is_safe_version_text(version)) {
        co_return std::unexpected(FabricGeneratorError::invalid_version(version));
    }

    log.info("Downloading Fabric version metadata");
    // For game 1.20.1 and loader 0.15.7 the path is
    // /v2/versions/loader/1.20.1/0.15.7/profile/json.
    auto url =
        fmt::format("{}{}/{}/profile/json", loader_endpoint(where),
                    utils::url::encode_component(game), utils::url::encode_component(version));
    auto profile = co_await download_fabric_metadata(std::move(client), std::move(url));
    if (!profile) {
        co_return std::unexpected(
            FabricGeneratorError{Kind::VersionMetadata, std::move(profile.error())});
    }
    log.info("Fabric \"{}\" generated", version);
    co_return std::move(*profile);
}

}  // namespace generate::loader::fabric
