#pragma once

// The lists the creation form shows: the game versions of the upstream
// version manifest, and the loader versions for one game version. Each
// request runs a short job that answers the user interface directly with one
// message; nothing is recorded and nothing is cancelled.

#include <string>

#include "backend/state.hpp"
#include "bridge/handle.hpp"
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

}  // namespace backend::versions
