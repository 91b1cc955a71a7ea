/*
 * Runs install and Java resolution jobs beside the service loop and folds their events back into
 * the shared `BackendState`. `start_install` registers an activity under a fresh id and spawns the
 * job, whose task and finish events return to `handle_instance_tasks` and
 * `handle_install_finished`. Java resolutions take ids from the same counter but are kept in
 * `java_resolutions`, so one can run next to an install of the same instance. Handlers look the id
 * up before they touch an activity, which is why cancelling removes the entry and lets late events
 * fall through. Stored launch choices, install errors and pending creations are keyed by handle
 * and outlive a single job, so each path has to clear the ones it settles.
 */
#include "backend/jobs/orchestration.hpp"

#include <unordered_set>
#include <utility>

#include "auth/player_texts.hpp"
#include "backend/install/java.hpp"
#include "backend/jobs/texts.hpp"
#include "backend/notify.hpp"
#include "backend/settings/instance_settings.hpp"
#include "backend/snapshot.hpp"
#include "backend/texts.hpp"
#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"

using backend::events::InstallOutput;
using bridge::message::SharedText;
using utils::java::JavaInstallation;

using backend::events::ActivityId;
using backend::events::EventSender;
using backend::state::ActivityKind;
using backend::state::BackendState;
using bridge::handle::FrontendSender;
using bridge::message::InstanceTaskView;
using bridge::message::SharedList;
using instance::handle::InstanceHandle;
using utils::runtime::Task;

namespace backend::orchestration {

namespace {

const utils::logging::Logger log("launcher_backend");

namespace event = backend::events;
namespace to_frontend = bridge::message::to_frontend;
namespace otexts = orchestration_texts;
using bridge::message::NotificationLevel;

// The install job: one run, reported as `InstallFinished`.
Task<void> install_job(install::InstallRequest request, InstanceHandle handle, ActivityId activity,
                       EventSender events) {
    // Failure travels as text: the error's full report becomes the `SharedText` alternative, so
    // the handler tells the outcomes apart by the variant alone.
    auto ran = co_await install::install_instance(std::move(request));
    std::variant<InstallOutput, SharedText> result =
        ran ? std::variant<InstallOutput, SharedText>(std::move(*ran))
            : std::variant<InstallOutput, SharedText>(bridge::message::share(ran.error().report()));
    events.send(event::InstallFinished{std::move(handle), std::move(result), false, activity});
}

// Removes what a cancelled creation left in `instances/<dir_name>`.
Task<void> remove_partial_instance(fs::path data_dir, std::string dir_name) {
    auto path = data_dir / "instances" / dir_name;
    // Named first: GCC 12 destroys a lambda temporary inside co_await twice.
    auto probe = [path] {
        // `symlink_status` does not follow links, so a dangling link still counts as present and
        // gets removed. A probe that fails with an error counts as absent, and nothing is deleted.
        std::error_code ec;
        return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
    };
    auto exists = co_await utils::runtime::spawn_blocking(probe);
    if (!exists) {
        co_return;
    }
    if (auto removed = co_await utils::files::remove_file_or_dir(path); !removed) {
        log.warn("Failed to remove partial local instance directory {}: {}", path.string(),
                 removed.error().message());
    }
}

// Whether a directory of `instances` still belongs to an instance: a record
// or a pending creation names it.
bool dir_in_use(const BackendState& state, const InstanceHandle& handle,
                const std::string& dir_name) {
    // Callers must take their own pending entry out first, or it would be found below and the
    // directory would look used. The handle test covers a creation whose record is already stored:
    // its directory is then a real instance and must stay.
    if (state.instances.find(handle) != nullptr || state.instances.find_dir(dir_name) != nullptr) {
        return true;
    }
    for (const auto& [other, name] : state.pending_local_creates) {
        if (*name == dir_name) {
            return true;
        }
    }
    return false;
}

// Looks the handle's activity up when it is the one `activity` names.
state::Activity* current_activity(BackendState& state, const InstanceHandle& handle,
                                  ActivityId activity) {
    // Id 0 means no activity and is refused even if an entry carried it. The pointer leads into
    // the `activities` map, so it must not be used after the entry is erased, nor kept across a
    // `co_await`.
    auto it = state.activities.find(handle);
    if (it == state.activities.end() || it->second.id != activity || activity == 0) {
        return nullptr;
    }
    return &it->second;
}

// The Java resolution job of one instance. Its reports carry its own id,
// which is no activity's: its lines are shown beside a running job's.
Task<void> java_job(InstanceHandle handle, ActivityId id, fs::path data_dir, std::string dir_name,
                    std::optional<std::string> java_path, utils::http::Client http,
                    EventSender events) {
    // Each failure still sends `JavaResolved`, without a path but with this job's id.
    // `handle_java_resolved` needs that to drop the job's lines and to answer the window.
    auto metadata = co_await launch::read_metadata(state::instance_dir_fs(data_dir, dir_name));
    if (!metadata) {
        log.error("Failed to read instance metadata for Java resolve on {}: {}", handle,
                  metadata.error().message());
        events.send(event::JavaResolved{std::move(handle), std::nullopt, id});
        co_return;
    }
    tasks::InstanceTaskList task_list(handle, events, id);
    auto java = co_await install::resolve_java(std::move(http), *metadata, data_dir,
                                               std::move(task_list), std::move(java_path));
    if (!java) {
        log.error("Failed to resolve Java for instance {}: {}", handle, java.error().message());
        events.send(event::JavaResolved{std::move(handle), std::nullopt, id});
        co_return;
    }
    install::persist_java_installation(std::move(handle), *java, events, id);
}

// Sends the instance's tasks as the window shows them, while it has a job
// whose status carries tasks.
void send_shown_tasks(const BackendState& state, const InstanceHandle& handle,
                      const FrontendSender& frontend) {
    // Nothing is sent without an activity or for a running game, so the lines of a resolution on
    // an idle instance are kept but not shown by this function. Otherwise the job's own tasks and
    // the lines of the resolutions are merged into one list.
    auto it = state.activities.find(handle);
    if (it == state.activities.end() || it->second.kind == ActivityKind::Running) {
        return;
    }
    auto java = state.java_resolutions.find(handle);
    frontend.send(to_frontend::InstanceTasks{
        handle,
        state::with_java_tasks(it->second.tasks,
                               java == state.java_resolutions.end() ? nullptr : &java->second)});
}

}  // namespace

// Hands out the current value and advances the counter: with 7 stored it returns 7 and leaves 8.
// Activities and Java resolutions share the counter, so an id found among the resolutions cannot
// also name an activity.
ActivityId new_activity_id(BackendState& state) {
    return state.next_activity_id++;
}

// `it` must point at a real entry, not at `end()`. The activity is moved out before the erase
// destroys its slot, which keeps the job handle for callers that abort it; the job itself is not
// stopped here. The prompt is closed only if its recorded id is this activity's, so another job's
// prompt stays open.
state::Activity end_activity(BackendState& state,
                             std::unordered_map<InstanceHandle, state::Activity>::iterator it,
                             const FrontendSender& frontend) {
    auto activity = std::move(it->second);
    state.activities.erase(it);
    if (state.launch_auth_instance && state.launch_auth_activity == activity.id) {
        state.launch_auth_instance.reset();
        state.launch_auth_activity = 0;
        frontend.send(to_frontend::AuthPromptCleared{});
    }
    return activity;
}

void handle_instance_auth_message(BackendState& state, std::optional<InstanceHandle> handle,
                                  ActivityId activity, const FrontendSender& frontend) {
    if (!handle) {
        // A close report clears the record only when it comes from the job that holds it. A late
        // one from an older job must not wipe the record of the prompt a newer job has opened
        // since.
        if (state.launch_auth_instance && state.launch_auth_activity == activity) {
            state.launch_auth_instance.reset();
            state.launch_auth_activity = 0;
        }
        return;
    }
    if (current_activity(state, *handle, activity) == nullptr) {
        // Its job was ended before this report came, so nothing will close
        // the prompt it showed.
        if (!state.launch_auth_instance && !state.add_account_task) {
            frontend.send(to_frontend::AuthPromptCleared{});
        }
        return;
    }
    state.launch_auth_instance = std::move(handle);
    state.launch_auth_activity = activity;
}

// Reads the activity kind again rather than taking it from the caller, and uses the general busy
// text for anything other than an install, including no activity at all.
void notify_busy(const BackendState& state, const InstanceHandle& handle,
                 const FrontendSender& frontend) {
    auto kind = state::activity_kind(state, handle.text);
    auto text = kind == ActivityKind::Installing ? otexts::INSTALL_ALREADY_RUNNING.str()
                                                 : otexts::INSTANCE_BUSY.str();
    notify::send(frontend, NotificationLevel::Info, std::move(text));
}

install::InstallRequest prepare_install(const BackendState& state, const InstanceHandle& handle,
                                        bool for_launch, bool force, FrontendSender frontend,
                                        EventSender events, tasks::InstanceTaskList task_list,
                                        std::optional<ResolvedAccount> account) {
    // One read of the settings supplies both the optional mod sets and the Java path, so the two
    // belong to the same stored state.
    auto settings = state::load_settings_for_id(state, handle.text);
    return install::InstallRequest{
        .handle = handle,
        .optional_mod_sets = std::move(settings.optional_mod_sets),
        .data_dir = state.data_dir,
        .http = state.http,
        .local_instances = state.instances.records,
        .catalog = state.catalog,
        .frontend = std::move(frontend),
        .events = std::move(events),
        .java_path = std::move(settings.java_path),
        .tasks = std::move(task_list),
        .account = std::move(account),
        .for_launch = for_launch,
        .force = force,
    };
}

void start_install(BackendState& state, const InstanceHandle& handle,
                   std::optional<bool> launch_after_install, bool force,
                   const FrontendSender& frontend, const EventSender& events) {
    // This test keeps the `insert_or_assign` at the end from overwriting the entry of a job that
    // still runs, which would lose its handle and make its events look stale.
    if (state.activities.contains(handle)) {
        notify_busy(state, handle, frontend);
        return;
    }
    std::optional<ResolvedAccount> account;
    // An account is looked up only if the instance requires a provider; otherwise the request goes
    // without one. The lookup comes before any state is changed, so a refusal keeps the previous
    // install error and launch choice.
    if (required_provider_for_instance(state, handle)) {
        auto resolved = resolve_instance_account(state, handle, std::nullopt);
        if (!resolved) {
            notify_account_unresolved(state, handle, resolved.error(), frontend);
            return;
        }
        account = std::move(*resolved);
    }
    state.install_errors.erase(handle);
    // With none, an earlier choice survives: if true was stored and this call passes none,
    // `handle_install_finished` still finds true and launches.
    if (launch_after_install) {
        state.launch_after_install.insert_or_assign(handle, *launch_after_install);
    }
    auto id = new_activity_id(state);
    tasks::InstanceTaskList task_list(handle, events, id);
    auto request = prepare_install(state, handle, false, force, frontend, events, task_list,
                                   std::move(account));
    // The job is spawned before its activity is registered. Its events wait in the loop's queue
    // until this function has returned, so the entry exists by the time the first one is handled.
    auto job =
        utils::runtime::spawn(state.executor, install_job(std::move(request), handle, id, events));
    state::Activity activity;
    activity.id = id;
    activity.kind = ActivityKind::Installing;
    activity.tasks = task_list.snapshot();
    activity.job = std::move(job);
    state.activities.insert_or_assign(handle, std::move(activity));
}

// The activity kind decides how much is undone. A running game changes nothing, a launch ends only
// its activity, and an install goes on to the cleanup after the switch. Without an activity that
// cleanup runs as well, which covers a creation that is pending but has no job yet.
void cancel_install(BackendState& state, const InstanceHandle& handle,
                    const FrontendSender& frontend) {
    if (auto it = state.activities.find(handle); it != state.activities.end()) {
        switch (it->second.kind) {
            case ActivityKind::Running:
                return;
            case ActivityKind::Launching: {
                // Taking the entry out of the map is what makes the cancel stick: an event the job
                // queued before the abort no longer finds its id and is ignored.
                auto activity = end_activity(state, it, frontend);
                activity.job.abort();
                snapshot::emit_snapshot(state, frontend);
                return;
            }
            case ActivityKind::Installing: {
                auto activity = end_activity(state, it, frontend);
                activity.job.abort();
                break;
            }
        }
    }
    state.launch_after_install.erase(handle);
    // Both maps are emptied for this handle, and the pending creation's name wins if both hold
    // one. With neither, `dir_name` stays empty and no directory is touched.
    std::optional<std::string> dir_name;
    if (auto params = state.create_local_params.extract(handle)) {
        dir_name = params.mapped().dir_name;
    }
    if (auto pending = state.pending_local_creates.extract(handle)) {
        dir_name = *pending.mapped();
    }
    state.install_errors.erase(handle);
    // Asked only after the extraction above, so this creation no longer counts as a user of its
    // own directory. If another pending creation names "pack" as well, cancelling this one leaves
    // `instances/pack` in place. The removal runs detached, and its failure is only logged.
    if (dir_name && !dir_in_use(state, handle, *dir_name)) {
        utils::runtime::spawn(state.executor, remove_partial_instance(state.data_dir, *dir_name));
    }
    snapshot::emit_snapshot(state, frontend);
}

void set_launch_after_install(BackendState& state, const InstanceHandle& handle, bool value,
                              const FrontendSender& frontend) {
    // A missing choice is not created: without a job to use it up, it would stay behind and be
    // picked up by a later `start_install` that passes none.
    auto it = state.launch_after_install.find(handle);
    if (it == state.launch_after_install.end()) {
        return;
    }
    it->second = value;
    snapshot::emit_snapshot(state, frontend);
}

bool is_local_install_in_progress(const BackendState& state, const InstanceHandle& handle) {
    return state.pending_local_creates.contains(handle);
}

void handle_instance_tasks(BackendState& state, const InstanceHandle& handle, ActivityId activity,
                           SharedList<InstanceTaskView> tasks, const FrontendSender& frontend) {
    // The id picks the destination: first the resolutions of this instance, then its current
    // activity. A report matching neither comes from an ended job and is dropped. Both
    // destinations replace the whole list and send the merged view again.
    if (auto java = state.java_resolutions.find(handle); java != state.java_resolutions.end()) {
        if (auto lines = java->second.find(activity); lines != java->second.end()) {
            lines->second = std::move(tasks);
            send_shown_tasks(state, handle, frontend);
            return;
        }
    }
    auto* current = current_activity(state, handle, activity);
    if (current == nullptr) {
        return;
    }
    current->tasks = std::move(tasks);
    send_shown_tasks(state, handle, frontend);
}

// Settles a finished install in a fixed order: check the id, use up the launch choice, end the
// activity, store the record or the error, send a snapshot, then launch if that was wanted. What
// comes before the first `co_await` runs in one go on the loop, so no other event sees it half
// done.
Task<void> handle_install_finished(BackendState& state, InstanceHandle handle, ActivityId activity,
                                   std::variant<InstallOutput, SharedText> result, bool from_launch,
                                   FrontendSender frontend, EventSender events) {
    auto* current = current_activity(state, handle, activity);
    // The second test wants the kind and the origin to agree. An installing activity passes with
    // `from_launch` false, and a launching one with true; an installing activity with true gives
    // true == true and is ignored.
    if (current == nullptr || (current->kind == ActivityKind::Installing) == from_launch) {
        log.debug("Ignoring the install result of an ended job for instance {}", handle);
        co_return;
    }
    bool wanted_launch = false;
    // Extracting uses the choice up whatever the outcome, so a failed install cannot leave it to
    // trigger a launch after a later one.
    if (auto node = state.launch_after_install.extract(handle)) {
        wanted_launch = node.mapped();
    }
    // An install that is part of a launch leaves the activity in place, because the launch job
    // goes on under the same id. Otherwise the entry is erased here, and `current` must not be
    // used below. `find` cannot miss, as `current_activity` has just found this handle.
    if (!from_launch) {
        end_activity(state, state.activities.find(handle), frontend);
    }

    // Filled only by a successful install, so it doubles as the success flag in the launch
    // condition at the end.
    std::optional<JavaInstallation> java;
    if (auto* error = std::get_if<SharedText>(&result)) {
        log.error("Install task for instance {} failed: {}", handle, **error);
        // A sign-in refusal the player can act on reads as that alone.
        auto shown = bridge::message::share(auth::player_texts::shown(**error));
        state.install_errors.insert_or_assign(handle, shown);
        notify::error(frontend, texts::INSTALL_FAILED(*shown));
    } else {
        auto& output = std::get<InstallOutput>(result);
        java = output.java;
        state.pending_local_creates.erase(handle);
        state.create_local_params.erase(handle);
        // Copied before `output.instance` is moved into the storage call. The lookup on the next
        // line also has to come first, because once the record has been added it could no longer
        // tell a new instance from an existing one.
        auto record_handle = output.instance.handle;
        const bool is_new = state.instances.find(record_handle) == nullptr;
        // One write: in place of the record with the handle, or a new one.
        std::expected<void, instance::storage::InstanceStorageError> saved;
        if (!is_new) {
            saved = co_await state.instances.update(state.data_dir, std::move(output.instance));
        } else {
            saved = co_await state.instances.add(state.data_dir, std::move(output.instance));
        }
        if (saved) {
            state.install_errors.erase(record_handle);
            if (!from_launch) {
                log.info("Instance install completed for {}", record_handle);
            }
            // The Java a new instance found came before its record existed:
            // it is stored now.
            if (is_new) {
                std::string path = launch::path_string(output.java.path);
                instance_settings::Change change =
                    [path](instance::user_settings::InstanceUserSettings& s) {
                        s.java_path = path;
                    };
                auto stored = co_await instance_settings::update_instance_settings(
                    state, record_handle, change);
                // A Java path that cannot be saved is only logged; the install still counts as
                // done and no error is kept for the instance.
                if (!stored) {
                    log.error("Failed to save Java path for instance {}: {}", record_handle,
                              stored.error().report());
                }
            }
        } else {
            // A record that cannot be saved is treated as an install error under the record's own
            // handle, so it is kept for the window as well as shown once.
            auto text = saved.error().message();
            log.error("Failed to save installed instance {}: {}", record_handle, text);
            state.install_errors.insert_or_assign(record_handle, bridge::message::share(text));
            notify::error(frontend, texts::SAVE_INSTALLED_FAILED(text));
        }
    }
    snapshot::emit_snapshot(state, frontend);

    // A launch follows a successful install the user asked to launch after,
    // even when its record could not be saved.
    if (!from_launch && wanted_launch && java) {
        start_launch(state, handle, std::nullopt, true, std::move(java), frontend, events);
        snapshot::emit_snapshot(state, frontend);
    }
}

void resolve_java_path(BackendState& state, const InstanceHandle& handle,
                       const EventSender& events) {
    const auto* record = state.instances.find(handle);
    // No resolution is registered on this path, so there are no lines to clear later. A pending
    // creation is turned away even if a record exists.
    if (state.pending_local_creates.contains(handle) || record == nullptr) {
        // Answered all the same, so the window's wait for it ends.
        events.send(event::JavaResolved{handle, std::nullopt});
        return;
    }
    auto settings = state::read_record_settings(state.data_dir, *record);
    auto id = new_activity_id(state);
    // The entry with an empty list must exist before the job reports, since
    // `handle_instance_tasks` recognises a resolution's lines only by finding its id here. Each
    // call adds its own id, so several resolutions of one instance can run side by side.
    state.java_resolutions[handle].emplace(id,
                                           bridge::message::share(std::vector<InstanceTaskView>{}));
    utils::runtime::spawn(state.executor,
                          java_job(handle, id, state.data_dir, record->dir_name,
                                   std::move(settings.java_path), state.http, events));
}

Task<void> handle_java_resolved(BackendState& state, InstanceHandle handle,
                                std::optional<SharedText> path, FrontendSender frontend,
                                ActivityId activity) {
    // `erase` both tests and removes: it returns 0 for an id that is not a resolution of this
    // instance, such as the 0 of an install's Java, and then nothing is sent. The outer entry goes
    // with its last resolution. With ids 4 and 5 open, ending 4 keeps the lines of 5 on display.
    if (auto java = state.java_resolutions.find(handle);
        java != state.java_resolutions.end() && java->second.erase(activity) > 0) {
        if (java->second.empty()) {
            state.java_resolutions.erase(java);
        }
        send_shown_tasks(state, handle, frontend);
    }
    // Saving now would find no record to write to. `handle_install_finished` stores the path
    // itself once it has added the new record.
    if (path && state.instances.find(handle) == nullptr &&
        state.pending_local_creates.contains(handle)) {
        // A creation's Java: stored with its record once the creation ends.
        log.debug("Java path for instance {} waits for its record", handle);
    } else if (path) {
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
    // Sent on every path, including no Java found and a failed save, so the window's wait ends.
    // The path is the one that was found, not proof that it was stored. It comes last because
    // `handle` and `path` are moved away here.
    frontend.send(to_frontend::JavaResolved{std::move(handle), std::move(path)});
}

}  // namespace backend::orchestration
