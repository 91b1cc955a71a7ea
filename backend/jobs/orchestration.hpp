#pragma once

// The jobs that requests start (installs, launches, sign-ins, Java
// resolution) with the per-instance bookkeeping around them, and the
// handlers of the events those jobs report. Everything here runs on the
// service loop, which owns the state alone; the jobs work on copies and
// report through the loop's event queue.
//
// Every job of an instance is its `Activity`, at most one at a time. The
// events of a job carry the id of the activity that started it: an event
// whose id is not the instance's current activity comes from a job that was
// cancelled or replaced, and changes nothing.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend/error.hpp"
#include "backend/events.hpp"
#include "backend/install/install.hpp"
#include "backend/jobs/tasks.hpp"
#include "backend/launch/launch.hpp"
#include "backend/launch/running_game.hpp"
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "instance/java/discovery.hpp"
#include "instance/loader.hpp"

namespace backend::orchestration {

namespace fs = std::filesystem;

using ResolvedAccount =
    std::pair<auth::providers::AuthProviderConfig, auth::user_info::AccountData>;

// ---- Activities and install jobs ----

// A new id for an activity about to be registered.
backend::events::ActivityId new_activity_id(state::BackendState& state);

// Removes the activity `it` points at and returns it. When its job's sign-in
// prompt is open, the prompt is closed: the job will not close it any more.
state::Activity end_activity(
    state::BackendState& state,
    std::unordered_map<instance::handle::InstanceHandle, state::Activity>::iterator it,
    const bridge::handle::FrontendSender& frontend);

// Records which job's sign-in prompt is open (`handle` present) or that the
// job closed it. A report of a job that has ended changes no record; a prompt
// such a job opened is closed unless another sign-in may be showing one.
void handle_instance_auth_message(state::BackendState& state,
                                  std::optional<instance::handle::InstanceHandle> handle,
                                  backend::events::ActivityId activity,
                                  const bridge::handle::FrontendSender& frontend);

// Info notification: "Install is already running" for an installing
// instance, "Instance is already launching or running" otherwise.
void notify_busy(const state::BackendState& state, const instance::handle::InstanceHandle& handle,
                 const bridge::handle::FrontendSender& frontend);

// Starts an install or sync job, or refuses a busy instance or one without a
// usable account. `launch_after_install` none keeps the stored choice.
void start_install(state::BackendState& state, const instance::handle::InstanceHandle& handle,
                   std::optional<bool> launch_after_install, bool force,
                   const bridge::handle::FrontendSender& frontend,
                   const backend::events::EventSender& events);

// Everything one install run needs, copied from the state; never fails.
install::InstallRequest prepare_install(const state::BackendState& state,
                                        const instance::handle::InstanceHandle& handle,
                                        bool for_launch, bool force,
                                        bridge::handle::FrontendSender frontend,
                                        backend::events::EventSender events,
                                        tasks::InstanceTaskList task_list,
                                        std::optional<ResolvedAccount> account);

// Aborts an installing or launching job and forgets a pending local
// creation, removing its directory; a running game is left alone.
void cancel_install(state::BackendState& state, const instance::handle::InstanceHandle& handle,
                    const bridge::handle::FrontendSender& frontend);

// Changes the choice only while an install or creation that recorded one
// runs.
void set_launch_after_install(state::BackendState& state,
                              const instance::handle::InstanceHandle& handle, bool value,
                              const bridge::handle::FrontendSender& frontend);

bool is_local_install_in_progress(const state::BackendState& state,
                                  const instance::handle::InstanceHandle& handle);

void handle_instance_tasks(state::BackendState& state,
                           const instance::handle::InstanceHandle& handle,
                           backend::events::ActivityId activity,
                           bridge::message::SharedList<bridge::message::InstanceTaskView> tasks,
                           const bridge::handle::FrontendSender& frontend);

// The loop's handling of `InstallFinished`: the record stored, the error
// kept and shown, and a launch after the install when one was asked for.
utils::runtime::Task<void> handle_install_finished(
    state::BackendState& state, instance::handle::InstanceHandle handle,
    backend::events::ActivityId activity,
    std::variant<backend::events::InstallOutput, bridge::message::SharedText> result,
    bool from_launch, bridge::handle::FrontendSender frontend, backend::events::EventSender events);

// ---- Launches ----

void start_launch(state::BackendState& state, const instance::handle::InstanceHandle& handle,
                  std::optional<auth::storage::AccountKey> account, bool after_install,
                  std::optional<utils::java::JavaInstallation> java,
                  const bridge::handle::FrontendSender& frontend,
                  const backend::events::EventSender& events);
void kill_launch(state::BackendState& state, const instance::handle::InstanceHandle& handle,
                 const bridge::handle::FrontendSender& frontend);
// The launcher quits: every game stays running (its output still going to
// its launch log), one log line each; launches still starting are not
// stopped by the quit either.
void leave_games_running(state::BackendState& state);
// Start-up: each game an earlier run left running, found by its record,
// becomes its instance's running activity again, watched through a pidfd and
// stopped by Kill like a game started now. A record whose process has ended,
// or whose number now belongs to a process that started at another time, is
// dropped with a log line, and that process is left alone.
utils::runtime::Task<void> take_back_games(state::BackendState& state,
                                           const backend::events::EventSender& events);
// The game runs: its record is written, so that the next start finds it if
// the launcher quits first.
utils::runtime::Task<void> handle_launch_started(state::BackendState& state,
                                                 instance::handle::InstanceHandle handle,
                                                 backend::events::ActivityId activity,
                                                 std::optional<launch::RunningGame> game,
                                                 bridge::handle::FrontendSender frontend);
// The game's end: its record goes. A game taken back whose end is unknown
// (`outcome` none) leaves no launch message and sends no `InstanceExited`,
// as there is no outcome to tell.
utils::runtime::Task<void> handle_launch_finished(
    state::BackendState& state, instance::handle::InstanceHandle handle,
    backend::events::ActivityId activity, std::optional<bridge::message::LaunchOutcome> outcome,
    bridge::handle::FrontendSender frontend);
utils::runtime::Task<void> handle_launch_account_updated(
    state::BackendState& state, auth::user_info::AccountData account,
    auth::providers::AuthProviderConfig provider, bridge::handle::FrontendSender frontend);

// ---- Accounts ----

// One saved account a launch can sign in with.
struct LaunchCandidate {
    auth::storage::AccountKey key;
    auth::providers::AuthProviderConfig provider;
    auth::user_info::AccountData account;
};

// The saved accounts whose provider the store describes, in store order.
std::vector<LaunchCandidate> launch_accounts(const state::BackendState& state);

// The account an install or launch of the instance signs in with: an
// explicit one, else a usable override (no provider check), else the
// selected account, else the first candidate of the required provider.
// With no candidate at all the offline account "Player" stands in.
std::expected<ResolvedAccount, launch::LaunchError> resolve_instance_account(
    const state::BackendState& state, const instance::handle::InstanceHandle& handle,
    std::optional<auth::storage::AccountKey> account);

// Warning: the instance view's account hint when it has one, else the
// error's message.
void notify_account_unresolved(const state::BackendState& state,
                               const instance::handle::InstanceHandle& handle,
                               const launch::LaunchError& error,
                               const bridge::handle::FrontendSender& frontend);

// The provider the instance's view requires; none without a view or when
// it requires none.
std::optional<auth::providers::AuthProviderConfig> required_provider_for_instance(
    const state::BackendState& state, const instance::handle::InstanceHandle& handle);
// The provider description of the saved account.
std::optional<auth::providers::AuthProviderConfig> account_provider(
    const state::BackendState& state, const auth::storage::AccountKey& key);

void start_add_account(state::BackendState& state,
                       const auth::providers::AuthProviderConfig& provider,
                       const bridge::handle::FrontendSender& frontend,
                       const backend::events::EventSender& events);
// Cancels the add-account sign-in, else the open install-time or
// launch-time sign-in with the job it belongs to.
void cancel_auth(state::BackendState& state, const bridge::handle::FrontendSender& frontend);
utils::runtime::Task<void> handle_add_account_finished(
    state::BackendState& state,
    std::variant<backend::events::NewAccount, bridge::message::SharedText> result,
    bridge::handle::FrontendSender frontend);
void handle_add_account_cancelled(state::BackendState& state,
                                  const bridge::handle::FrontendSender& frontend);
void clear_add_account_task(state::BackendState& state);

// ---- Optional mod sets ----

utils::runtime::Task<void> set_optional_mod_set_enabled(state::BackendState& state,
                                                        instance::handle::InstanceHandle handle,
                                                        std::string set_id, bool enabled,
                                                        bridge::handle::FrontendSender frontend);

// ---- Java ----

// Starts a detached job that finds or installs the instance's Java and
// reports `JavaResolved`; one that cannot run is answered at once without a
// path.
void resolve_java_path(state::BackendState& state, const instance::handle::InstanceHandle& handle,
                       const backend::events::EventSender& events);
// `activity` names the resolution on request that ended, whose lines go;
// 0 for the Java an install found.
utils::runtime::Task<void> handle_java_resolved(state::BackendState& state,
                                                instance::handle::InstanceHandle handle,
                                                std::optional<bridge::message::SharedText> path,
                                                bridge::handle::FrontendSender frontend,
                                                backend::events::ActivityId activity = 0);

}  // namespace backend::orchestration
