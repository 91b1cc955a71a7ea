#pragma once

// The jobs that requests start (installs, launches, sign-ins, local
// creations, Java resolution, version lists, self-update) and the handlers
// of the events those jobs report.
//
// The jobs themselves are not part of this build yet: each operation that
// would start or stop one logs at warning level that it is not available and
// changes nothing. The event handlers and the queries are complete.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "backend/error.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "utils/java.hpp"

namespace backend::orchestration {

using bridge::handle::EventSender;
using bridge::handle::FrontendSender;
using bridge::message::AccountData;
using bridge::message::AuthProviderConfig;
using bridge::message::InstallOutput;
using bridge::message::InstanceHandle;
using bridge::message::InstanceTaskView;
using bridge::message::LaunchOutcome;
using bridge::message::LoaderKind;
using bridge::message::SharedList;
using bridge::message::SharedText;
using instance::user_settings::AccountKey;
using state::BackendState;
using utils::java::JavaInstallation;
using utils::runtime::Task;

// ---- Starting and stopping jobs (not available yet) ----

void start_install(BackendState& state, const InstanceHandle& handle,
                   std::optional<bool> launch_after_install, bool force,
                   const FrontendSender& frontend, const EventSender& events);
void cancel_install(BackendState& state, const InstanceHandle& handle,
                    const FrontendSender& frontend);
void retry_create_local(BackendState& state, const InstanceHandle& handle,
                        const FrontendSender& frontend, const EventSender& events);
void start_launch(BackendState& state, const InstanceHandle& handle,
                  std::optional<AccountKey> account, bool after_install,
                  std::optional<JavaInstallation> java, const FrontendSender& frontend,
                  const EventSender& events);
void kill_launch(BackendState& state, const InstanceHandle& handle, const FrontendSender& frontend);
void start_add_account(BackendState& state, const AuthProviderConfig& provider,
                       const FrontendSender& frontend, const EventSender& events);
void cancel_auth(BackendState& state, const FrontendSender& frontend);
Task<void> set_optional_mod_set_enabled(BackendState& state, InstanceHandle handle,
                                        std::string set_id, bool enabled, FrontendSender frontend);
void set_launch_after_install(BackendState& state, const InstanceHandle& handle, bool value,
                              const FrontendSender& frontend);
void resolve_java_path(BackendState& state, const InstanceHandle& handle,
                       const EventSender& events);
void start_create_local(BackendState& state, const std::string& name,
                        const std::string& game_version, std::optional<std::string> loader_version,
                        LoaderKind loader, const FrontendSender& frontend,
                        const EventSender& events);

namespace versions {
void start_fetch_local_create_versions(utils::http::Client client, FrontendSender frontend);
void start_fetch_loader_versions(utils::http::Client client, FrontendSender frontend,
                                 std::string game_version, LoaderKind loader);
}  // namespace versions

// ---- Queries ----

// The provider the instance's view requires; none without a view or when
// it requires none.
std::optional<AuthProviderConfig> required_provider_for_instance(const BackendState& state,
                                                                 const InstanceHandle& handle);
// The provider description of the saved account.
std::optional<AuthProviderConfig> account_provider(const BackendState& state,
                                                   const AccountKey& key);
bool is_local_install_in_progress(const BackendState& state, const InstanceHandle& handle);

// ---- Event handlers ----

void handle_instance_tasks(BackendState& state, const InstanceHandle& handle,
                           SharedList<InstanceTaskView> tasks, const FrontendSender& frontend);
Task<void> handle_install_finished(BackendState& state, InstanceHandle handle,
                                   std::variant<InstallOutput, SharedText> result, bool from_launch,
                                   FrontendSender frontend, EventSender events);
void handle_launch_started(BackendState& state, const InstanceHandle& handle,
                           const FrontendSender& frontend);
Task<void> handle_launch_account_updated(BackendState& state, AccountData account,
                                         AuthProviderConfig provider, FrontendSender frontend);
void handle_launch_finished(BackendState& state, const InstanceHandle& handle,
                            const LaunchOutcome& outcome, const FrontendSender& frontend);
Task<void> handle_add_account_finished(
    BackendState& state, std::variant<bridge::message::event::NewAccount, SharedText> result,
    FrontendSender frontend);
void handle_add_account_cancelled(BackendState& state, const FrontendSender& frontend);
void clear_add_account_task(BackendState& state);
Task<void> handle_java_resolved(BackendState& state, InstanceHandle handle,
                                std::optional<SharedText> path, FrontendSender frontend);

}  // namespace backend::orchestration
