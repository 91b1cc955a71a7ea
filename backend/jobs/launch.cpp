// Launches: the launch job (sign-in, update, Java, the game started), the
// supervision of the game until it exits or is killed, and the games an
// earlier run left running, taken back at start-up by their records.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "auth/player_texts.hpp"
#include "backend/install/java.hpp"
#include "backend/jobs/orchestration.hpp"
#include "backend/launch/game.hpp"
#include "backend/launch/running_game.hpp"
#include "backend/notify.hpp"
#include "backend/snapshot.hpp"
#include "backend/texts.hpp"
#include "utils/error.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/process.hpp"

using backend::events::InstallOutput;
using backend::state::ActivityKind;
using bridge::message::InstanceTaskView;
using bridge::message::SharedText;

using auth::providers::AuthProviderConfig;
using auth::storage::AccountKey;
using auth::user_info::AccountData;
using backend::events::ActivityId;
using backend::events::EventSender;
using backend::state::BackendState;
using bridge::handle::FrontendSender;
using bridge::message::LaunchOutcome;
using instance::handle::InstanceHandle;
using utils::java::JavaInstallation;
using utils::runtime::Task;

namespace backend::orchestration {

namespace {

const utils::logging::Logger log("launcher_backend");

namespace event = backend::events;
namespace to_frontend = bridge::message::to_frontend;

// What the launch job owns, copied or moved out of the state.
struct LaunchJob {
    InstanceHandle handle;
    // Sent with the job's events, so that the handlers can tell this launch from a later one of
    // the same instance.
    ActivityId activity = 0;
    AuthProviderConfig provider;
    AccountData account;
    instance::user_settings::InstanceUserSettings settings;
    // A copy, so changes to the state during a long sign-in or update do not reach the job.
    // launch_java searches it before launch_job moves it into the game's launch data.
    std::vector<instance::storage::LocalInstance> records;
    // The instance's directory under `instances`, for its running game record.
    std::string dir_name;
    fs::path data_dir;
    utils::http::Client http;
    std::optional<tasks::InstanceTaskList> tasks;
    // Read only when after_install is false; launch_java then moves it into the install.
    std::optional<install::InstallRequest> update;
    bool after_install = false;
    // Looked at only after an install. If it is empty then, launch_java resolves a Java from the
    // instance's metadata.
    std::optional<JavaInstallation> java;
    FrontendSender frontend;
    EventSender events;
    std::optional<utils::cancel::CancellationToken> kill;
    // Shared with the activity's side of the kill channel, and read by KillOnUnwind to tell a quit
    // from an abort.
    std::shared_ptr<const std::atomic<bool>> left_running;
};

// Kills the game when the job is aborted or fails while it runs, so no game
// is left behind unwatched, unless the launcher quit and left it running on
// purpose. An abort unwinds the job with an exception; a job whose frame is
// simply destroyed goes with the runtime, which is the launcher's process
// ending, perhaps before its loop saw the window close: the game then stays
// as on any quit, and its record lets the next start take it back. Does
// nothing once the game has ended.
template <class Process>
struct KillOnUnwind {
    Process& process;
    const std::atomic<bool>& left_running;
    ~KillOnUnwind() {
        // On a normal return no exception is in flight, the count is 0 and nothing is killed. The
        // flag is tested as well, because unwinding during a quit must leave the game alone.
        if (!left_running.load() && std::uncaught_exceptions() > 0) {
            process.kill();
        }
    }
};

// The exit code is looked at first, then the signal. Code 0 gives ExitedOk, code 1 gives ExitCode
// with 1, a signal without a code gives Terminated, and a status with neither counts as a failed
// wait.
LaunchOutcome outcome_of(const utils::process::ExitStatus& status) {
    if (status.code) {
        if (*status.code == 0) {
            return LaunchOutcome::ExitedOk{};
        }
        return LaunchOutcome::ExitCode{*status.code};
    }
    if (status.signal) {
        return LaunchOutcome::Terminated{};
    }
    return LaunchOutcome::Failed{bridge::message::share("failed to wait for the game process")};
}

// A game taken back from an earlier run: the launcher is not its parent, so
// how it ended is not known.
std::optional<LaunchOutcome> outcome_of(std::monostate) {
    return std::nullopt;
}

// Watches the game (the launcher's child, or one taken back from an earlier
// run) until it ends or the kill signal comes.
template <class Process>
Task<std::optional<LaunchOutcome>> supervise(
    Process& process, const utils::cancel::CancellationToken& kill,
    std::shared_ptr<const std::atomic<bool>> left_running) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Set up before the first wait, so an abort that arrives during any wait below still passes
    // through the guard. The flag it refers to is kept alive by the left_running parameter, which
    // outlives this local.
    KillOnUnwind<Process> guard{process, *left_running};
    auto ended = co_await (process.wait() || kill.cancelled());
    if (ended.index() == 0) {
        co_return outcome_of(std::get<0>(ended));
    }
    process.kill();
    // The first wait was cancelled when the kill signal won, so the end is awaited anew. Without
    // this the launch would be reported as finished while the process might still be there. The
    // status is not used, as the outcome is Terminated in any case.
    co_await process.wait();
    co_return LaunchOutcome::Terminated{};
}

// Why a launch has no Java to run with.
struct LaunchJavaError {
    enum class Kind {
        Update,    // the update before the launch failed
        NoRecord,  // the instance has no record
        Metadata,  // its metadata could not be read
        Java,      // no Java could be provided
    };
    using Source = std::variant<install::InstallError, InstanceHandle, launch::LaunchError,
                                install::ResolveJavaError>;

    Kind kind;
    // Its alternative, not kind, decides the text that message gives.
    Source source;

    std::string message() const {
        if (const auto* update = std::get_if<install::InstallError>(&source)) {
            return update->report();
        }
        if (const auto* handle = std::get_if<InstanceHandle>(&source)) {
            return fmt::format("installed instance {} not found", *handle);
        }
        return utils::error::lower_message(source);
    }
    bool operator==(const LaunchJavaError&) const = default;
};

// The Java the launch runs with: the update's, the one given after an
// install, or, after an install that gave none, the instance's resolved.
Task<std::expected<JavaInstallation, LaunchJavaError>> launch_java(LaunchJob& job) {
    // Without a preceding install the instance is updated first, and that update supplies the
    // Java. InstallFinished goes out on both results, and a failure also ends the launch, so the
    // caller sends LaunchFinished after it.
    if (!job.after_install) {
        auto ran = co_await install::install_instance(std::move(*job.update));
        if (!ran) {
            auto failure = ran.error().report();
            log.error("Failed to update instance {} on launch: {}", job.handle, failure);
            job.events.send(event::InstallFinished{
                job.handle, bridge::message::share(std::move(failure)), true, job.activity});
            co_return std::unexpected(
                LaunchJavaError{LaunchJavaError::Kind::Update, std::move(ran.error())});
        }
        // The event takes a copy of the result, so it has to be built before the Java is moved out
        // on the next line.
        job.events.send(event::InstallFinished{job.handle, *ran, true, job.activity});
        co_return std::move(ran->java);
    }
    if (job.java) {
        co_return std::move(*job.java);
    }
    // The directory name comes from the record, as the handle alone does not give the path of the
    // metadata.
    auto record =
        std::ranges::find(job.records, job.handle, &instance::storage::LocalInstance::handle);
    if (record == job.records.end()) {
        co_return std::unexpected(LaunchJavaError{LaunchJavaError::Kind::NoRecord, job.handle});
    }
    auto metadata =
        co_await launch::read_metadata(state::instance_dir_fs(job.data_dir, record->dir_name));
    if (!metadata) {
        co_return std::unexpected(
            LaunchJavaError{LaunchJavaError::Kind::Metadata, std::move(metadata.error())});
    }
    auto java = co_await install::resolve_java(job.http, *metadata, job.data_dir, *job.tasks,
                                               job.settings.java_path);
    if (!java) {
        co_return std::unexpected(
            LaunchJavaError{LaunchJavaError::Kind::Java, std::move(java.error())});
    }
    co_return std::move(*java);
}

// Signs in, gets a Java, starts the game and watches it, in that order. A path that returns sends
// LaunchFinished once through finish. An aborted job is unwound and sends nothing, so whoever
// aborts it must report the end, as kill_launch and cancel_auth do.
Task<void> launch_job(LaunchJob job) {
    auto finish = [&job](std::optional<LaunchOutcome> outcome) {
        job.events.send(event::LaunchFinished{job.handle, std::move(outcome), job.activity});
    };
    auto failed = [](std::string text) {
        return LaunchOutcome::Failed{bridge::message::share(std::move(text))};
    };

    auto messages = std::make_shared<launch::InstanceAuthMessages>(job.frontend, job.handle,
                                                                   job.activity, job.events);
    // Named first: GCC 12 destroys a defaulted argument inside co_await twice.
    auto sign_in =
        launch::authenticate_account(job.account, job.provider, job.http, messages, job.frontend);
    auto signed_in = co_await std::move(sign_in);
    if (!signed_in) {
        auto text = signed_in.error().message();
        log.error("Failed to authenticate for instance {}: {}", job.handle, text);
        finish(failed(std::move(text)));
        co_return;
    }
    // Sent before the Java and the game are dealt with, so refreshed account data can be saved
    // even if a later step fails. The provider is copied here because it is moved into the launch
    // data below.
    if (signed_in->updated) {
        job.events.send(event::LaunchAccountUpdated{*signed_in->updated, signed_in->provider});
    }

    auto java = co_await launch_java(job);
    if (!java) {
        finish(failed(java.error().message()));
        co_return;
    }

    // Values still needed afterwards, such as the handle, are copied; the account, Java, records
    // and provider are moved, as the job does not use them again.
    launch::GameLaunch game{
        .xmx_mb = job.settings.xmx_mb,
        .handle = job.handle,
        .account = std::move(signed_in->account),
        .java = std::move(*java),
        .data_dir = job.data_dir,
        .records = std::move(job.records),
        .jvm_opts = job.settings.jvm_opts,
        .provider = std::move(signed_in->provider),
        .online = signed_in->online,
        .use_native_glfw = job.settings.use_native_glfw.value_or(false),
        .jvm_gc_opts = job.settings.jvm_gc_opts,
    };
    auto child = co_await launch::launch_instance(std::move(game));
    if (!child) {
        auto text = child.error().message();
        log.error("Failed to launch instance {}: {}", job.handle, text);
        finish(failed(std::move(text)));
        co_return;
    }
    // Read while the child is not reaped, so its number is still its own.
    auto running = launch::running_game_of(std::move(job.dir_name), child->pid());
    // Goes out before the watch begins, because supervise returns only when the game is over.
    // Until this event is handled the activity still counts as Launching, so a kill in that time
    // aborts the job and leaves the game to KillOnUnwind.
    job.events.send(event::LaunchStarted{job.handle, job.activity, std::move(running)});
    auto outcome = co_await supervise(*child, *job.kill, job.left_running);
    finish(std::move(outcome));
}

// Watches a game taken back from an earlier run, as the launch job watches
// the game it started.
Task<void> watch_job(InstanceHandle handle, ActivityId activity,
                     utils::process::RunningProcess game, utils::cancel::CancellationToken kill,
                     std::shared_ptr<const std::atomic<bool>> left_running, EventSender events) {
    auto outcome = co_await supervise(game, kill, std::move(left_running));
    events.send(event::LaunchFinished{std::move(handle), std::move(outcome), activity});
}

// Takes the game of one record back as its instance's running activity, or
// says why the record is to go.
Task<std::optional<std::string>> take_back(BackendState& state, const fs::path& path,
                                           const launch::RunningGame& game,
                                           std::optional<std::uint64_t> boot,
                                           const EventSender& events) {
    const auto* record = state.instances.find_dir(game.dir_name);
    if (record == nullptr) {
        co_return fmt::format("no instance has the directory {}", game.dir_name);
    }
    auto handle = record->handle;
    // An instance has at most one activity, so the first record that is taken back wins and a
    // second one for the same instance is dropped.
    if (state.activities.contains(handle)) {
        co_return fmt::format("instance {} has another record", handle);
    }
    // Process numbers and start times count anew at every boot: a record of
    // an earlier one may name a process of this one exactly.
    if (boot && game.launched_at < *boot) {
        co_return fmt::format("the game of instance {} was launched before the system last started",
                              handle);
    }
    // Holds the record by reference, so the caller's list must stay in place until the blocking
    // call has returned.
    auto open = [&game] {
        return utils::process::RunningProcess::open(static_cast<pid_t>(game.pid), game.start_time);
    };
    auto process = co_await utils::runtime::spawn_blocking(std::move(open));
    if (!process) {
        using Kind = utils::process::OpenProcessError::Kind;
        switch (process.error().kind) {
            case Kind::Gone:
                co_return fmt::format("the game of instance {} (process {}) has ended", handle,
                                      game.pid);
            case Kind::OtherProcess:
                co_return fmt::format(
                    "process {} is no longer the game of instance {} (its start time differs) "
                    "and is left alone",
                    game.pid, handle);
            case Kind::Open:
                // The process could not be opened for another reason, so the general text below
                // adds the error's own message.
                break;
        }
        co_return fmt::format("the game of instance {} (process {}) cannot be watched: {}", handle,
                              game.pid, process.error().message());
    }
    log.info("The game of instance {} still runs (process {}); it is watched again", handle,
             game.pid);
    // The job and the activity get the same number; handle_launch_finished compares the two before
    // it ends anything.
    auto id = new_activity_id(state);
    auto channel = state::kill_channel();
    auto job = utils::runtime::spawn(
        state.executor, watch_job(handle, id, std::move(*process), std::move(channel.receiver),
                                  std::move(channel.left_running), events));
    state::Activity activity;
    activity.id = id;
    activity.kind = ActivityKind::Running;
    activity.job = std::move(job);
    activity.kill = std::move(channel.sender);
    // Kept so that handle_launch_finished can remove the record once the game has ended.
    activity.game_record = path;
    state.activities.insert_or_assign(std::move(handle), std::move(activity));
    co_return std::nullopt;
}

}  // namespace

// Checks that the launch may start, gathers what the job needs and registers it as the instance's
// Launching activity. An instance that is busy, not installed or without a usable account gets a
// notice, while an unknown handle is ignored without one.
void start_launch(BackendState& state, const InstanceHandle& handle,
                  std::optional<AccountKey> account, bool after_install,
                  std::optional<JavaInstallation> java, const FrontendSender& frontend,
                  const EventSender& events) {
    if (state.activities.contains(handle)) {
        notify_busy(state, handle, frontend);
        return;
    }
    const auto* record = state.instances.find(handle);
    if (record == nullptr) {
        return;
    }
    if (record->state != instance::storage::InstanceState::Installed) {
        notify::warning(frontend, texts::NOT_INSTALLED_LOCALLY.str());
        return;
    }
    auto resolved = resolve_instance_account(state, handle, std::move(account));
    if (!resolved) {
        notify_account_unresolved(state, handle, resolved.error(), frontend);
        return;
    }
    // Cleared only after the checks have passed, so a refused launch leaves the earlier error on
    // show.
    state.launch_errors.erase(handle);

    auto id = new_activity_id(state);
    // Made with the activity number and shared by the job, the prepared install and the first
    // snapshot below, so they describe the same launch.
    tasks::InstanceTaskList task_list(handle, events, id);
    // The receiving end and the flag go to the job, the sending end to the activity. This is how
    // kill_launch and leave_games_running reach a job that runs on its own.
    auto channel = state::kill_channel();
    LaunchJob job{
        .handle = handle,
        .activity = id,
        .provider = std::move(resolved->first),
        .account = std::move(resolved->second),
        .settings = state::load_settings_for_id(state, handle.text),
        .records = state.instances.records,
        .dir_name = record->dir_name,
        .data_dir = state.data_dir,
        .http = state.http,
        .tasks = task_list,
        .update =
            prepare_install(state, handle, true, false, frontend, events, task_list, std::nullopt),
        .after_install = after_install,
        .java = std::move(java),
        .frontend = frontend,
        .events = events,
        .kill = std::move(channel.receiver),
        .left_running = std::move(channel.left_running),
    };
    auto spawned = utils::runtime::spawn(state.executor, launch_job(std::move(job)));

    state::Activity activity;
    activity.id = id;
    activity.kind = ActivityKind::Launching;
    activity.tasks = task_list.snapshot();
    activity.job = std::move(spawned);
    activity.kill = std::move(channel.sender);
    state.activities.insert_or_assign(handle, std::move(activity));
}

// A running game is only signalled: supervise kills it, and the activity is ended when
// LaunchFinished arrives. A launch still being prepared is ended here at once. An installing
// activity is left as it is.
void kill_launch(BackendState& state, const InstanceHandle& handle,
                 const FrontendSender& frontend) {
    if (auto it = state.activities.find(handle); it != state.activities.end()) {
        if (it->second.kind == ActivityKind::Running) {
            // A second kill finds the signal spent.
            it->second.kill.fire();
        } else if (it->second.kind == ActivityKind::Launching) {
            // The abort keeps the job from sending LaunchFinished, so InstanceExited is sent from
            // here. An event already on its way is ignored by the handlers once the activity with
            // its number is gone.
            auto activity = end_activity(state, it, frontend);
            activity.job.abort();
            frontend.send(to_frontend::InstanceExited{handle, LaunchOutcome::Terminated{}});
        }
    }
    snapshot::emit_snapshot(state, frontend);
}

void leave_games_running(BackendState& state) {
    for (auto& [handle, activity] : state.activities) {
        // The call stands on the left so that it is made whatever the kind. With the operands
        // swapped, a Launching activity would be passed over, although its game may have started
        // with LaunchStarted not yet handled.
        if (activity.kill.leave_running() && activity.kind == ActivityKind::Running) {
            log.info("The launcher quits; the game of instance {} keeps running", handle);
        }
    }
}

// Goes through the running game records and either watches the game again or deletes the record. A
// record that cannot be read is deleted too, and a failed deletion is logged without stopping the
// rest.
Task<void> take_back_games(BackendState& state, const EventSender& events) {
    auto found = co_await launch::read_running_games(state.data_dir);
    if (!found) {
        log.warn("Failed to look for games still running: {}", found.error().message());
        co_return;
    }
    if (found->empty()) {
        co_return;
    }
    // Read once for the whole list, away from the loop, and only when there is a record to compare
    // it with.
    const auto boot = co_await utils::runtime::spawn_blocking(utils::process::boot_time);
    for (auto& entry : *found) {
        std::optional<std::string> dropped;
        if (!entry.record) {
            dropped = entry.record.error().message();
        } else {
            dropped = co_await take_back(state, entry.path, *entry.record, boot, events);
        }
        if (!dropped) {
            // The game is watched again, so its record stays on disk until the game ends.
            continue;
        }
        log.info("Dropping the running game record {}: {}", entry.path.string(), *dropped);
        if (auto removed = co_await launch::remove_running_game(entry.path); !removed) {
            log.warn("{}", removed.error().message());
        }
    }
}

Task<void> handle_launch_started(BackendState& state, InstanceHandle handle, ActivityId activity,
                                 std::optional<launch::RunningGame> game, FrontendSender frontend) {
    auto it = state.activities.find(handle);
    // The launch may have been killed or replaced after its job sent the event. Without the number
    // check, the start of an old launch could mark a newer one as running.
    if (it == state.activities.end() || it->second.id != activity) {
        log.debug("Ignoring the start of an ended launch of instance {}", handle);
        co_return;
    }
    // From here on kill_launch fires the kill signal instead of aborting the job.
    it->second.kind = ActivityKind::Running;
    it->second.tasks = bridge::message::share(std::vector<InstanceTaskView>{});
    if (game) {
        auto written = co_await launch::write_running_game(state.data_dir, std::move(*game));
        // A failed write does not harm the current run: the game is still watched, but the
        // activity has no record to remove at its end.
        if (!written) {
            log.warn("The game of instance {} will not be found by the next start: {}", handle,
                     written.error().message());
        } else {
            // The loop waited for the write alone: the activity is still there.
            it->second.game_record = std::move(*written);
        }
    }
    snapshot::emit_snapshot(state, frontend);
}

Task<void> handle_launch_account_updated(BackendState& state, AccountData account,
                                         AuthProviderConfig provider, FrontendSender frontend) {
    // The running launch has its own copy of the account, so a failure to save only brings a
    // warning and does not stop the game.
    auto stored = co_await state.auth_storage.insert_account(provider, std::move(account));
    if (!stored) {
        notify::warning(frontend, texts::SAVE_REFRESHED_ACCOUNT_FAILED(stored.error().message()));
    }
    snapshot::emit_snapshot(state, frontend);
}

// Ends the activity, removes its record, and stores or clears the launch error. For example, exit
// code 1 is kept as an error text for the instance, while the interface also gets the plain
// outcome with the 1 in it.
Task<void> handle_launch_finished(BackendState& state, InstanceHandle handle, ActivityId activity,
                                  std::optional<LaunchOutcome> outcome, FrontendSender frontend) {
    auto it = state.activities.find(handle);
    if (it == state.activities.end() || it->second.id != activity) {
        log.debug("Ignoring the end of an ended launch of instance {}", handle);
        co_return;
    }
    auto ended = end_activity(state, it, frontend);
    // Present only if the record was written or the game was taken back. If the removal fails, the
    // next start finds the record again and checks it anew.
    if (ended.game_record) {
        if (auto removed = co_await launch::remove_running_game(*ended.game_record); !removed) {
            log.warn("{}", removed.error().message());
        }
    }
    // Only a game taken back that ended by itself comes here; one that was killed arrives as
    // Terminated. Without a known outcome no InstanceExited is sent, and the snapshot alone shows
    // the end.
    if (!outcome) {
        log.info(
            "The game of instance {} has ended; its exit code is unknown, as an earlier "
            "run of the launcher started it",
            handle);
        state.launch_errors.erase(handle);
        snapshot::emit_snapshot(state, frontend);
        co_return;
    }
    if (const auto* code = outcome->get_if<LaunchOutcome::ExitCode>()) {
        state.launch_errors.insert_or_assign(
            handle, bridge::message::share(texts::MINECRAFT_EXITED(code->code)));
    } else if (const auto* failed = outcome->get_if<LaunchOutcome::Failed>()) {
        state.launch_errors.insert_or_assign(
            handle, bridge::message::share(
                        texts::LAUNCH_FAILED(auth::player_texts::shown(*failed->error))));
    } else {
        // A clean exit and a requested kill are not errors, so an older error of the instance is
        // cleared.
        state.launch_errors.erase(handle);
    }
    // Moved only now, because code and failed above point into the outcome.
    frontend.send(to_frontend::InstanceExited{handle, std::move(*outcome)});
    snapshot::emit_snapshot(state, frontend);
}

}  // namespace backend::orchestration
