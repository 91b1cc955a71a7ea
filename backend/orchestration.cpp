/*
 * Applies what jobs report to the shared backend state and passes the result on to the frontend;
 * the operations that would start or stop a job only log a warning. An install moves through the
 * activity, install-error and launch-after-install maps, all looked up by instance handle, while a
 * launch uses the activity and launch-error maps. State is changed first and the snapshot is
 * emitted from it afterwards, so a change made after the emit would wait for the next one. The
 * coroutine handlers keep a reference to the state across their awaits, so it must outlive them.
 */
#include "backend/orchestration.hpp"

#include <utility>

#include "backend/instance_settings.hpp"
#include "backend/notify.hpp"
#include "backend/snapshot.hpp"
#include "backend/texts.hpp"
#include "utils/logging.hpp"

namespace backend::orchestration {

namespace {

const utils::logging::Logger log("launcher_backend");

namespace to_frontend = bridge::message::to_frontend;
using state::ActivityKind;

// Logs one line and touches no state. The view may point at a temporary string built by the
// caller, since it is not kept after the call.
void not_available(std::string_view operation) {
    log.warn("{} is not available in this build yet", operation);
}

}  // namespace

void start_install(BackendState&, const InstanceHandle& handle, std::optional<bool>, bool,
                   const FrontendSender&, const EventSender&) {
    not_available(fmt::format("Installing instance {}", handle));
}

void cancel_install(BackendState&, const InstanceHandle& handle, const FrontendSender&) {
    not_available(fmt::format("Cancelling the install of instance {}", handle));
}

void retry_create_local(BackendState&, const InstanceHandle& handle, const FrontendSender&,
                        const EventSender&) {
    not_available(fmt::format("Retrying the creation of instance {}", handle));
}

void start_launch(BackendState&, const InstanceHandle& handle, std::optional<AccountKey>, bool,
                  std::optional<JavaInstallation>, const FrontendSender&, const EventSender&) {
    not_available(fmt::format("Launching instance {}", handle));
}

void kill_launch(BackendState&, const InstanceHandle& handle, const FrontendSender&) {
    not_available(fmt::format("Stopping instance {}", handle));
}

void start_add_account(BackendState&, const AuthProviderConfig&, const FrontendSender&,
                       const EventSender&) {
    not_available("Adding an account");
}

void cancel_auth(BackendState&, const FrontendSender&) {
    not_available("Cancelling a sign-in");
}

// The co_return makes this a coroutine that callers can await; the handle and set id are taken by
// value so that they live in its frame.
Task<void> set_optional_mod_set_enabled(BackendState&, InstanceHandle handle, std::string set_id,
                                        bool, FrontendSender) {
    not_available(fmt::format("Changing optional mod set {} of instance {}", set_id, handle));
    co_return;
}

void set_launch_after_install(BackendState&, const InstanceHandle& handle, bool,
                              const FrontendSender&) {
    not_available(fmt::format("Changing launch after install of instance {}", handle));
}

void resolve_java_path(BackendState&, const InstanceHandle& handle, const EventSender&) {
    not_available(fmt::format("Resolving Java for instance {}", handle));
}

void start_create_local(BackendState&, const std::string&, const std::string&,
                        std::optional<std::string>, LoaderKind, const FrontendSender&,
                        const EventSender&) {
    not_available("Creating a local instance");
}

namespace versions {
void start_fetch_local_create_versions(utils::http::Client, FrontendSender) {
    not_available("Fetching game versions");
}
void start_fetch_loader_versions(utils::http::Client, FrontendSender, std::string, LoaderKind) {
    not_available("Fetching loader versions");
}
}  // namespace versions

std::optional<AuthProviderConfig> required_provider_for_instance(const BackendState& state,
                                                                 const InstanceHandle& handle) {
    // Builds a fresh list of views on each call, so the answer follows the current state and not
    // the last snapshot sent.
    auto views = snapshot::build_instance_views(state);
    for (const auto& view : *views) {
        if (view.handle == handle) {
            return view.required_provider;
        }
    }
    return std::nullopt;
}

std::optional<AuthProviderConfig> account_provider(const BackendState& state,
                                                   const AccountKey& key) {
    // Named: a range over `*temporary` would outlive the list.
    auto views = snapshot::account_views(state);
    for (const auto& view : *views) {
        if (view.key == key) {
            return view.provider;
        }
    }
    return std::nullopt;
}

bool is_local_install_in_progress(const BackendState& state, const InstanceHandle& handle) {
    // Goes by the pending entry alone. A finished install drops that entry only on success, so a
    // failed creation still counts here.
    return state.pending_local_creates.contains(handle);
}

void handle_instance_tasks(BackendState& state, const InstanceHandle& handle,
                           SharedList<InstanceTaskView> tasks, const FrontendSender& frontend) {
    auto it = state.activities.find(handle);
    // A list that arrives after the activity has ended is dropped: once handle_launch_finished has
    // erased the entry for "pack", a late list for "pack" is neither stored nor sent.
    if (it == state.activities.end()) {
        return;
    }
    // Copied into the state before the parameter is moved into the message; the other order would
    // store a moved-from list.
    it->second.tasks = tasks;
    frontend.send(to_frontend::InstanceTasks{handle, std::move(tasks)});
}

Task<void> handle_install_finished(BackendState& state, InstanceHandle handle,
                                   std::variant<InstallOutput, SharedText> result, bool from_launch,
                                   FrontendSender frontend, EventSender events) {
    bool wanted_launch = false;
    // Taking the entry out uses up the wish to launch whatever the result, so a failed install
    // leaves none behind for a later one. No entry counts as false, and an entry may itself hold
    // false.
    if (auto node = state.launch_after_install.extract(handle)) {
        wanted_launch = node.mapped();
    }
    // An install that ran as part of a launch leaves the activity to that launch. Otherwise the
    // entry goes only while it still says Installing, so an activity of another kind under the
    // same handle survives.
    if (!from_launch) {
        auto it = state.activities.find(handle);
        if (it != state.activities.end() && it->second.kind == ActivityKind::Installing) {
            state.activities.erase(it);
        }
    }

    // Stays empty when the install failed, which is what holds back the launch at the end.
    std::optional<JavaInstallation> java;
    if (auto* error = std::get_if<SharedText>(&result)) {
        log.error("Install task for instance {} failed: {}", handle, **error);
        state.install_errors.insert_or_assign(handle, *error);
        notify::error(frontend, texts::INSTALL_FAILED(**error));
    } else {
        auto& output = std::get<InstallOutput>(result);
        java = output.java;
        // Only a successful install ends the local creation; after a failure both entries stay in
        // the state.
        state.pending_local_creates.erase(handle);
        state.create_local_params.erase(handle);
        // One write: in place of the record with the handle, or a new one.
        std::expected<void, instance::storage::InstanceStorageError> saved;
        if (state.instances.find(output.instance.handle) != nullptr) {
            saved = co_await state.instances.update(state.data_dir, std::move(output.instance));
        } else {
            saved = co_await state.instances.add(state.data_dir, std::move(output.instance));
        }
        // An earlier install error is cleared only once the record is saved; a failed save puts
        // its own text in that place.
        if (saved) {
            state.install_errors.erase(handle);
            if (!from_launch) {
                log.info("Instance install completed for {}", handle);
            }
        } else {
            auto text = saved.error().message();
            log.error("Failed to save installed instance {}: {}", handle, text);
            state.install_errors.insert_or_assign(handle, bridge::message::share(text));
            notify::error(frontend, texts::SAVE_INSTALLED_FAILED(text));
        }
    }
    // Sent before a launch may begin, so the frontend gets the install's own result first.
    snapshot::emit_snapshot(state, frontend);

    // A launch follows a successful install the user asked to launch after,
    // even when its record could not be saved.
    if (!from_launch && wanted_launch && java) {
        // For example, a successful result with a Java installation, from_launch false and a
        // stored wish of true gets here and launches with no account named; with from_launch true
        // nothing is started.
        start_launch(state, handle, std::nullopt, true, std::move(java), frontend, events);
        snapshot::emit_snapshot(state, frontend);
    }
}

void handle_launch_started(BackendState& state, const InstanceHandle& handle,
                           const FrontendSender& frontend) {
    // Changes an existing activity in place and never creates one; without an entry only the
    // snapshot goes out. The install's tasks are replaced by an empty list.
    auto it = state.activities.find(handle);
    if (it != state.activities.end()) {
        it->second.kind = ActivityKind::Running;
        it->second.tasks = bridge::message::share(std::vector<InstanceTaskView>{});
    }
    snapshot::emit_snapshot(state, frontend);
}

Task<void> handle_launch_account_updated(BackendState& state, AccountData account,
                                         AuthProviderConfig provider, FrontendSender frontend) {
    auto stored = co_await state.auth_storage.insert_account(provider, std::move(account));
    // A failed save is only a warning and ends the handler without a snapshot.
    if (!stored) {
        notify::warning(frontend, texts::SAVE_REFRESHED_ACCOUNT_FAILED(stored.error().message()));
        co_return;
    }
    snapshot::emit_snapshot(state, frontend);
}

void handle_launch_finished(BackendState& state, const InstanceHandle& handle,
                            const LaunchOutcome& outcome, const FrontendSender& frontend) {
    state.launch_auth_instance.reset();
    state.activities.erase(handle);
    // The outcome decides the stored error: an exit code or a failure replaces the previous text,
    // and any other outcome clears it. An ExitCode of 1, for instance, leaves the exit message for
    // 1 under the handle.
    if (const auto* code = outcome.get_if<LaunchOutcome::ExitCode>()) {
        state.launch_errors.insert_or_assign(
            handle, bridge::message::share(texts::MINECRAFT_EXITED(code->code)));
    } else if (const auto* failed = outcome.get_if<LaunchOutcome::Failed>()) {
        state.launch_errors.insert_or_assign(
            handle, bridge::message::share(texts::LAUNCH_FAILED(*failed->error)));
    } else {
        state.launch_errors.erase(handle);
    }
    frontend.send(to_frontend::InstanceExited{handle, outcome});
    snapshot::emit_snapshot(state, frontend);
}

Task<void> handle_add_account_finished(
    BackendState& state, std::variant<bridge::message::event::NewAccount, SharedText> result,
    FrontendSender frontend) {
    // Done before the save is awaited, so the state holds no sign-in job or cancel token while the
    // account is being written.
    clear_add_account_task(state);
    frontend.send(to_frontend::AuthPromptCleared{});
    if (auto* error = std::get_if<SharedText>(&result)) {
        log.error("Authentication failed: {}", **error);
        notify::error(frontend, texts::AUTHENTICATION_FAILED(**error));
    } else {
        auto& added = std::get<bridge::message::event::NewAccount>(result);
        // Copied out because the account is moved into the storage call, and the log line after it
        // still needs the name.
        auto username = added.account.user_info.username;
        auto stored =
            co_await state.auth_storage.insert_account(added.provider, std::move(added.account));
        if (stored) {
            log.info("Added account {}", username);
        } else {
            log.error("Failed to save authenticated account: {}", stored.error().message());
            notify::error(frontend, texts::SAVE_ACCOUNT_FAILED(stored.error().message()));
        }
    }
    snapshot::emit_snapshot(state, frontend);
}

void handle_add_account_cancelled(BackendState& state, const FrontendSender& frontend) {
    clear_add_account_task(state);
    frontend.send(to_frontend::AuthPromptCleared{});
}

void clear_add_account_task(BackendState& state) {
    // The job ends by itself; its handle is dropped, not aborted.
    state.add_account_task.reset();
    state.add_account_cancel.reset();
}

Task<void> handle_java_resolved(BackendState& state, InstanceHandle handle,
                                std::optional<SharedText> path, FrontendSender frontend) {
    if (path) {
        // The change owns a copy of the text, so it does not depend on the path parameter, which
        // is moved into the message at the end.
        std::string text = **path;
        instance_settings::Change change =
            [text](instance::user_settings::InstanceUserSettings& s) { s.java_path = text; };
        auto updated = co_await instance_settings::update_instance_settings(state, handle, change);
        if (updated) {
            snapshot::emit_snapshot(state, frontend);
        } else {
            log.error("Failed to save Java path for instance {}: {}", handle,
                      updated.error().report());
        }
    }
    // Sent in every case, also when no path was found or the save failed, so the frontend always
    // gets an answer for the handle.
    frontend.send(to_frontend::JavaResolved{handle, std::move(path)});
}

}  // namespace backend::orchestration
