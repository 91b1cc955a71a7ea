#pragma once

// The lists the creation form shows: the game versions of the upstream
// version manifest, and the loader versions for one game version. Each
// request runs a short job that answers the user interface directly with one
// message; nothing is recorded and nothing is cancelled.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "instance/loader.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"

namespace backend::versions {

void start_fetch_local_create_versions(const utils::runtime::Executor& executor,
                                       const state::Services& services, utils::http::Client client,
                                       bridge::handle::FrontendSender frontend);
void start_fetch_loader_versions(const utils::runtime::Executor& executor,
                                 const state::Services& services, utils::http::Client client,
                                 bridge::handle::FrontendSender frontend, std::string game_version,
                                 instance::loader::LoaderKind loader);

// Why a loader's version list could not be had: its service's error.
struct LoaderVersionsError {
    enum class Kind { Fabric, Forge, NeoForge };
    using Source = std::variant<generate::loader::fabric::FabricGeneratorError,
                                generate::loader::forge::ForgeMavenMetadataError,
                                generate::loader::forge::NeoforgeMavenMetadataError>;

    Kind kind;
    Source source;

    // The service error's message as it stands.
    std::string message() const;
    bool operator==(const LoaderVersionsError&) const = default;
};

// The versions of the loader for the game version.
utils::runtime::Task<std::expected<std::vector<std::string>, LoaderVersionsError>>
fetch_loader_versions(utils::http::Client client, instance::loader::LoaderKind loader,
                      std::string game_version,
                      build_config::loader_endpoints::LoaderEndpoints endpoints = {});

}  // namespace backend::versions
