/*
 * Answers the two list requests of the creation form, each with a coroutine spawned on the
 * executor. The start functions choose the endpoints and hand the job everything it needs; the job
 * fetches, then sends either the list or an empty list with an error text. For loaders,
 * fetch_loader_versions picks the service and returns its list or its error, and the job around it
 * turns both into a message. The jobs share no state here, so answers may arrive in another order
 * than the requests.
 */
#include "backend/create/versions.hpp"

#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/message.hpp"
#include "generate/instance.hpp"
#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "instance/manifest.hpp"
#include "utils/error.hpp"

using bridge::handle::FrontendSender;
using instance::loader::LoaderKind;
using utils::runtime::Task;

namespace backend::versions {

namespace {

namespace to_frontend = bridge::message::to_frontend;
using bridge::message::share;

// Parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once the start function has returned.
Task<void> game_versions_job(utils::url::Url url, utils::http::Client client,
                             FrontendSender frontend) {
    auto manifest =
        co_await instance::manifest::VanillaVersionManifest::fetch(std::move(client), url);
    if (!manifest) {
        // A failure is answered too, with an empty release and an empty but present list, so a
        // reader can dereference the list either way.
        frontend.send(to_frontend::LocalCreateVersions{
            {},
            share(std::vector<std::pair<std::string, std::string>>{}),
            share(manifest.error().message())});
        co_return;
    }
    std::vector<std::pair<std::string, std::string>> list;
    list.reserve(manifest->versions.size());
    // Keeps the manifest's order and takes only id and type. The strings are moved out, which is
    // fine as the manifest belongs to this job and its entries are not read again.
    for (auto& entry : manifest->versions) {
        list.emplace_back(std::move(entry.id), std::move(entry.type));
    }
    frontend.send(to_frontend::LocalCreateVersions{std::move(manifest->latest.release),
                                                   share(std::move(list)), std::nullopt});
}

// Why a loader's version list could not be had: its service's error.
struct LoaderVersionsError {
    enum class Kind { Fabric, Forge, NeoForge };
    using Source = std::variant<generate::loader::fabric::FabricGeneratorError,
                                generate::loader::forge::ForgeMavenMetadataError,
                                generate::loader::forge::NeoforgeMavenMetadataError>;

    Kind kind;
    Source source;

    // The service error's message as it stands.
    std::string message() const { return utils::error::cause_message(source); }
};

// The versions of the loader for the game version.
Task<std::expected<std::vector<std::string>, LoaderVersionsError>> fetch_loader_versions(
    utils::http::Client client, LoaderKind loader, std::string game_version,
    build_config::loader_endpoints::LoaderEndpoints endpoints) {
    namespace fabric = generate::loader::fabric;
    namespace forge = generate::loader::forge;
    switch (loader) {
        // Vanilla has no loader, so its list is empty at once, without a request and without an
        // error.
        case LoaderKind::Vanilla:
            co_return std::vector<std::string>{};
        case LoaderKind::Fabric: {
            // Fabric is asked about this one game version, whereas the Forge and NeoForge metadata
            // is fetched whole and filtered afterwards.
            auto meta = co_await fabric::FabricVersionsMeta::fetch(std::move(client), game_version,
                                                                   std::move(endpoints));
            if (!meta) {
                co_return std::unexpected(LoaderVersionsError{LoaderVersionsError::Kind::Fabric,
                                                              std::move(meta.error())});
            }
            // Builds strings of its own, because the list has to outlive `meta`, which ends with
            // this block.
            std::vector<std::string> versions;
            for (auto version : meta->get_versions()) {
                versions.emplace_back(version);
            }
            co_return versions;
        }
        case LoaderKind::Forge: {
            auto meta =
                co_await forge::ForgeMavenMetadata::fetch(std::move(client), std::move(endpoints));
            if (!meta) {
                co_return std::unexpected(
                    LoaderVersionsError{LoaderVersionsError::Kind::Forge, std::move(meta.error())});
            }
            // A game version without Forge builds, such as 1.8 in the tests, gives an empty list,
            // which counts as success.
            co_return meta->get_matching_versions(game_version);
        }
        case LoaderKind::NeoForge: {
            auto meta = co_await forge::NeoforgeMavenMetadata::fetch(std::move(client),
                                                                     std::move(endpoints));
            if (!meta) {
                co_return std::unexpected(LoaderVersionsError{LoaderVersionsError::Kind::NeoForge,
                                                              std::move(meta.error())});
            }
            co_return meta->get_matching_versions(game_version);
        }
    }
    // Reached only by a value outside the enumerators above; it gives the coroutine a result on
    // that path too.
    co_return std::vector<std::string>{};
}

Task<void> loader_versions_job(utils::http::Client client, FrontendSender frontend,
                               std::string game_version, LoaderKind loader,
                               build_config::loader_endpoints::LoaderEndpoints endpoints) {
    // game_version is copied here, not moved, because both answers below still need it.
    auto found = co_await fetch_loader_versions(std::move(client), loader, game_version,
                                                std::move(endpoints));
    if (found) {
        // Game version and loader are sent back with the list, so that an answer can be matched to
        // its request when several jobs overlap.
        frontend.send(to_frontend::LoaderVersions{std::move(game_version), loader,
                                                  share(std::move(*found)), std::nullopt});
    } else {
        frontend.send(to_frontend::LoaderVersions{std::move(game_version), loader,
                                                  share(std::vector<std::string>{}),
                                                  share(found.error().message())});
    }
}

}  // namespace

void start_fetch_local_create_versions(const utils::runtime::Executor& executor,
                                       const state::Services& services, utils::http::Client client,
                                       FrontendSender frontend) {
    // An address set in the services wins; the upstream manifest is only the fallback.
    auto url = services.version_manifest_url.value_or(generate::instance::VANILLA_MANIFEST_URL());
    utils::runtime::spawn(
        executor, game_versions_job(std::move(url), std::move(client), std::move(frontend)));
}

void start_fetch_loader_versions(const utils::runtime::Executor& executor,
                                 const state::Services& services, utils::http::Client client,
                                 FrontendSender frontend, std::string game_version,
                                 LoaderKind loader) {
    // The loader endpoints are copied into the job, which may run on after the caller's `services`
    // is gone.
    utils::runtime::spawn(executor,
                          loader_versions_job(std::move(client), std::move(frontend),
                                              std::move(game_version), loader, services.loaders));
}

}  // namespace backend::versions
