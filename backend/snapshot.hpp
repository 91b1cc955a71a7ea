#pragma once

// A snapshot tells the user interface everything it shows that the backend
// owns, in four messages always in this order: `Backends`,
// `LauncherSettings`, `Accounts`, `Instances`. Built afresh each time from
// the state and each instance's files. The files are read and parsed side
// by side on the blocking pool while the calling task waits, so the loop
// handles nothing else until the snapshot is built.

#include <optional>
#include <vector>

#include "backend/state.hpp"
#include "backend/views/instances.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "instance/instance_metadata.hpp"

namespace backend::snapshot {

void emit_snapshot(const state::BackendState& state,
                   const bridge::handle::FrontendSender& frontend);

// Every instance view, reading each installed instance's `meta.json` and
// each instance's `settings.json`.
bridge::message::SharedList<bridge::message::InstanceView> build_instance_views(
    const state::BackendState& state);
// The same with the account views already built.
bridge::message::SharedList<bridge::message::InstanceView> build_instance_views(
    const state::BackendState& state, const std::vector<bridge::message::AccountView>& accounts);

bridge::message::SharedList<bridge::message::AccountView> account_views(
    const state::BackendState& state);

// What the views need of a metadata document.
instances::LocalMetadataView metadata_view(const instance::instance_metadata::InstanceMetadata& m);

}  // namespace backend::snapshot
