#pragma once

// Local instance creation: a new instance generated from a game version and
// a loader, installed, given its Java and listed from the first snapshot on;
// a failed creation is kept for a retry until it is cancelled.

#include <optional>
#include <string>
#include <unordered_set>

#include "backend/events.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "instance/loader.hpp"

namespace backend::local {

// Validates the request, records the creation and starts its job, or refuses
// with a notification and changes nothing.
void start_create_local(state::BackendState& state, const std::string& name,
                        const std::string& minecraft_version, instance::loader::LoaderKind loader,
                        std::optional<std::string> loader_version,
                        const bridge::handle::FrontendSender& frontend,
                        const backend::events::EventSender& events);

// Starts a failed creation again from its stored parameters, under the same
// handle and directory.
void retry_create_local(state::BackendState& state, const instance::handle::InstanceHandle& handle,
                        const bridge::handle::FrontendSender& frontend,
                        const backend::events::EventSender& events);

// The directory names a new local instance must not take: those of the
// records, of the instances cached backend manifests publish, of every
// pending or failed creation, and every folder already in `instances`.
std::unordered_set<std::string> taken_dir_names(const state::BackendState& state);

}  // namespace backend::local
