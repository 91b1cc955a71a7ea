#pragma once

// One install, sync or pre-launch check of one instance, run inside the
// caller's job from a copy of the backend state: what the instance is (local
// only, recorded from a backend, or only published by one), the sign-in when
// an account comes with the request, the metadata document, the game files
// and the Java side by side, the Java path and "meta.json" recorded last.
//
// The run writes no instance record: it returns the record to store, and the
// caller hands it to the service loop.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/providers/base.hpp"
#include "auth/user_info.hpp"
#include "backend/events.hpp"
#include "backend/install/java.hpp"
#include "backend/install/pipeline.hpp"
#include "backend/jobs/tasks.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "instance/manifest.hpp"
#include "instance/storage.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"

namespace backend::install {

// Everything one run needs, copied out of the backend state when the job
// starts; the run never touches the state itself.
struct InstallRequest {
    instance::handle::InstanceHandle handle;
    // The player's optional set choices (set id to enabled), from the
    // instance's settings.
    std::map<std::string, bool> optional_mod_sets;
    fs::path data_dir;
    utils::http::Client http;
    // Every local instance record, in store order.
    std::vector<instance::storage::LocalInstance> local_instances;
    // The backend catalog: per backend URL its last manifest, if any.
    state::Catalog catalog;
    bridge::handle::FrontendSender frontend;
    backend::events::EventSender events;
    // The Java executable stored in the instance's settings.
    std::optional<std::string> java_path;
    tasks::InstanceTaskList tasks;
    // The account to sign in before the run; none: no sign-in.
    std::optional<std::pair<auth::providers::AuthProviderConfig, auth::user_info::AccountData>>
        account;
    // The run is the check before a launch.
    bool for_launch = false;
    // A full resynchronisation the player asked for.
    bool force = false;
};

// Where a run of an instance that has, or gets, a backend source installs
// from.
struct InstallPlan {
    instance::handle::InstanceHandle handle;
    std::string dir_name;
    instance::storage::RemoteSource source;
    instance::manifest::InstanceManifestEntry entry;
    // The local record; none for an instance not recorded yet.
    std::optional<instance::storage::LocalInstance> existing;
};

// The whole run. A local-only record of the handle is run by
// `install_local_only_instance`, anything else from its backend.
//
// The check before a launch of a backend instance never adopts a document it
// did not apply: it runs on the stored "meta.json" even when the backend now
// publishes another one, and leaves the record's last synchronised SHA-1 as
// it was, so the instance still shows as outdated until the player updates
// it. A check before a launch of an instance never installed fails before
// anything is downloaded or written.
utils::runtime::Task<std::expected<backend::events::InstallOutput, InstallError>> install_instance(
    InstallRequest request);

// The check before a launch of an instance created locally: its stored
// "meta.json", no backend. Any other run of one is refused.
utils::runtime::Task<std::expected<backend::events::InstallOutput, InstallError>>
install_local_only_instance(const InstallRequest& request, instance::storage::LocalInstance record);

// The record's backend entry, or, for a handle no record has, the published
// entry whose remote handle it is, with a fresh directory name.
std::expected<InstallPlan, InstallError> resolve_install_plan(const InstallRequest& request);

// Signs the request's account in (nothing to do without one) under the task
// "Signing in"; refreshed account data goes to the service loop as
// `LaunchAccountUpdated`. A provider that cannot be reached is no failure.
utils::runtime::Task<std::expected<void, InstallError>> authenticate_install_account(
    const InstallRequest& request);

// The published document of the entry under the task "Downloading
// metadata": the stored "meta.json" while it still has the entry's SHA-1,
// otherwise the document fetched from the entry's URL. Writes nothing.
utils::runtime::Task<std::expected<instance::instance_metadata::InstanceMetadata, InstallError>>
install_metadata(utils::http::Client client, instance::manifest::InstanceManifestEntry entry,
                 utils::paths::InstanceDirFS dir, tasks::InstanceTaskList task_list);

}  // namespace backend::install
