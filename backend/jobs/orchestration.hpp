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
#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "instance/java/discovery.hpp"
#include "instance/loader.hpp"

namespace backend::orchestration {

using backend::events::ActivityId;
using backend::events::EventSender;
using backend::events::InstallOutput;
using bridge::handle::FrontendSender;
using bridge::message::AccountData;
using bridge::message::AuthProviderConfig;
using bridge::message::InstanceHandle;
using bridge::message::InstanceTaskView;
using bridge::message::LaunchOutcome;
using bridge::message::SharedList;
using bridge::message::SharedText;
using instance::loader::LoaderKind;
using instance::user_settings::AccountKey;
using state::ActivityKind;
using state::BackendState;
using utils::java::JavaInstallation;
using utils::runtime::Task;
namespace fs = std::filesystem;

using ResolvedAccount = std::pair<AuthProviderConfig, AccountData>;

// ---- Activities and install jobs ----

// A new id for an activity about to be registered.
ActivityId new_activity_id(BackendState& state);

// Removes the activity `it` points at and returns it. When its job's sign-in
// prompt is open, the prompt is closed: the job will not close it any more.
state::Activity end_activity(BackendState& state,
                             std::unordered_map<InstanceHandle, state::Activity>::iterator it,
                             const FrontendSender& frontend);

// Records which job's sign-in prompt is open (`handle` present) or that the
// job closed it. A report of a job that has ended changes no record; a prompt
// such a job opened is closed unless another sign-in may be showing one.
void handle_instance_auth_message(BackendState& state, std::optional<InstanceHandle> handle,
                                  ActivityId activity, const FrontendSender& frontend);

// Info notification: "Install is already running" for an installing
// instance, "Instance is already launching or running" otherwise.
void notify_busy(const BackendState& state, const InstanceHandle& handle,
                 const FrontendSender& frontend);

// Starts an install or sync job, or refuses a busy instance or one without a
// usable account. `launch_after_install` none keeps the stored choice.
void start_install(BackendState& state, const InstanceHandle& handle,
                   std::optional<bool> launch_after_install, bool force,
                   const FrontendSender& frontend, const EventSender& events);

// Everything one install run needs, copied from the state; never fails.
install::InstallRequest prepare_install(const BackendState& state, const InstanceHandle& handle,
                                        bool for_launch, bool force, FrontendSender frontend,
                                        EventSender events, tasks::InstanceTaskList task_list,
                                        std::optional<ResolvedAccount> account);

// Aborts an installing or launching job and forgets a pending local
// creation, removing its directory; a running game is left alone.
void cancel_install(BackendState& state, const InstanceHandle& handle,
                    const FrontendSender& frontend);

// Changes the choice only while an install or creation that recorded one
// runs.
void set_launch_after_install(BackendState& state, const InstanceHandle& handle, bool value,
                              const FrontendSender& frontend);

bool is_local_install_in_progress(const BackendState& state, const InstanceHandle& handle);

void handle_instance_tasks(BackendState& state, const InstanceHandle& handle, ActivityId activity,
                           SharedList<InstanceTaskView> tasks, const FrontendSender& frontend);

// The loop's handling of `InstallFinished`: the record stored, the error
// kept and shown, and a launch after the install when one was asked for.
Task<void> handle_install_finished(BackendState& state, InstanceHandle handle, ActivityId activity,
                                   std::variant<InstallOutput, SharedText> result, bool from_launch,
                                   FrontendSender frontend, EventSender events);

// "message: cause: cause": the text a job's failure is shown with.
std::string failure_text(const install::InstallError& error);

// ---- Launches ----

void start_launch(BackendState& state, const InstanceHandle& handle,
                  std::optional<AccountKey> account, bool after_install,
                  std::optional<JavaInstallation> java, const FrontendSender& frontend,
                  const EventSender& events);
void kill_launch(BackendState& state, const InstanceHandle& handle, const FrontendSender& frontend);
// The launcher quits: every game stays running (its output still going to
// its launch log), one log line each; launches still starting are not
// stopped by the quit either.
void leave_games_running(BackendState& state);
void handle_launch_started(BackendState& state, const InstanceHandle& handle, ActivityId activity,
                           const FrontendSender& frontend);
void handle_launch_finished(BackendState& state, const InstanceHandle& handle, ActivityId activity,
                            const LaunchOutcome& outcome, const FrontendSender& frontend);
Task<void> handle_launch_account_updated(BackendState& state, AccountData account,
                                         AuthProviderConfig provider, FrontendSender frontend);

// ---- Accounts ----

// One saved account a launch can sign in with.
struct LaunchCandidate {
    AccountKey key;
    AuthProviderConfig provider;
    AccountData account;
};

// The saved accounts whose provider the store describes, in store order.
std::vector<LaunchCandidate> launch_accounts(const BackendState& state);

// The account an install or launch of the instance signs in with: an
// explicit one, else a usable override (no provider check), else the
// selected account, else the first candidate of the required provider.
// With no candidate at all the offline account "Player" stands in.
std::expected<ResolvedAccount, launch::LaunchError> resolve_instance_account(
    const BackendState& state, const InstanceHandle& handle, std::optional<AccountKey> account);

// Warning: the instance view's account hint when it has one, else the
// error's message.
void notify_account_unresolved(const BackendState& state, const InstanceHandle& handle,
                               const launch::LaunchError& error, const FrontendSender& frontend);

// The provider the instance's view requires; none without a view or when
// it requires none.
std::optional<AuthProviderConfig> required_provider_for_instance(const BackendState& state,
                                                                 const InstanceHandle& handle);
// The provider description of the saved account.
std::optional<AuthProviderConfig> account_provider(const BackendState& state,
                                                   const AccountKey& key);

void start_add_account(BackendState& state, const AuthProviderConfig& provider,
                       const FrontendSender& frontend, const EventSender& events);
// Cancels the add-account sign-in, else the open install-time or
// launch-time sign-in with the job it belongs to.
void cancel_auth(BackendState& state, const FrontendSender& frontend);
Task<void> handle_add_account_finished(BackendState& state,
                                       std::variant<backend::events::NewAccount, SharedText> result,
                                       FrontendSender frontend);
void handle_add_account_cancelled(BackendState& state, const FrontendSender& frontend);
void clear_add_account_task(BackendState& state);

// ---- Optional mod sets ----

Task<void> set_optional_mod_set_enabled(BackendState& state, InstanceHandle handle,
                                        std::string set_id, bool enabled, FrontendSender frontend);

// ---- Java ----

// Starts a detached job that finds or installs the instance's Java and
// reports `JavaResolved`; one that cannot run is answered at once without a
// path.
void resolve_java_path(BackendState& state, const InstanceHandle& handle,
                       const EventSender& events);
// `activity` names the resolution on request that ended, whose lines go;
// 0 for the Java an install found.
Task<void> handle_java_resolved(BackendState& state, InstanceHandle handle,
                                std::optional<SharedText> path, FrontendSender frontend,
                                ActivityId activity = 0);

}  // namespace backend::orchestration
