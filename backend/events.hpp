#pragma once

// The backend's private job queue: what jobs and task lists report to the
// service loop, and its two ends. The user interface never sees these.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "auth/providers/base.hpp"
#include "auth/user_info.hpp"
#include "backend/launch/running_game.hpp"
#include "bridge/message.hpp"
#include "instance/handle.hpp"
#include "instance/java/discovery.hpp"
#include "instance/manifest.hpp"
#include "instance/storage.hpp"
#include "utils/async/channel.hpp"
#include "utils/net/url.hpp"

namespace backend::events {

// The id of the job an event comes from: each activity of an instance gets a
// new one, so a late report of an ended or cancelled job is told apart from
// the job that runs now. 0 belongs to no activity.
using ActivityId = std::uint64_t;

// What a successful install run gives back.
struct InstallOutput {
    instance::storage::LocalInstance instance;
    utils::java::JavaInstallation java;
};

// A fetch that failed carries an error text, or none when the backend could
// not be reached.
struct FetchFailed {
    std::optional<bridge::message::SharedText> error;
};
struct FetchFinished {
    utils::url::Url url;
    std::variant<std::shared_ptr<const instance::manifest::InstanceManifest>, FetchFailed> result;
};
struct InstanceTasks {
    instance::handle::InstanceHandle handle;
    bridge::message::SharedList<bridge::message::InstanceTaskView> tasks;
    ActivityId activity = 0;
};
struct InstallFinished {
    instance::handle::InstanceHandle handle;
    std::variant<InstallOutput, bridge::message::SharedText> result;
    bool from_launch = false;
    ActivityId activity = 0;
};
struct LaunchStarted {
    instance::handle::InstanceHandle handle;
    ActivityId activity = 0;
    // The record to keep while the game runs; none when the process could
    // not be told apart any more (it had gone already).
    std::optional<backend::launch::RunningGame> game;
};
struct LaunchAccountUpdated {
    auth::user_info::AccountData account;
    auth::providers::AuthProviderConfig provider;
};
struct LaunchFinished {
    instance::handle::InstanceHandle handle;
    // None: a game taken back from an earlier run ended by itself, and only
    // its parent could know how.
    std::optional<bridge::message::LaunchOutcome> outcome;
    ActivityId activity = 0;
};
struct NewAccount {
    auth::providers::AuthProviderConfig provider;
    auth::user_info::AccountData account;
};
struct AddAccountFinished {
    std::variant<NewAccount, bridge::message::SharedText> result;
};
struct AddAccountCancelled {};
struct InstanceAuthMessage {
    std::optional<instance::handle::InstanceHandle> handle;  // none: the prompt was cleared
    ActivityId activity = 0;                                 // the job whose sign-in prompts
};
struct JavaResolved {
    instance::handle::InstanceHandle handle;
    std::optional<bridge::message::SharedText> path;
    ActivityId activity = 0;  // a resolution on request; 0: an install's
};

// What jobs and task lists report to the service loop, in tag order.
struct BackendEvent
    : bridge::message::Union<FetchFinished, InstanceTasks, InstallFinished, LaunchStarted,
                             LaunchAccountUpdated, LaunchFinished, AddAccountFinished,
                             AddAccountCancelled, InstanceAuthMessage, JavaResolved> {
    using Union::Union;
};

// The service loop's private queue of job reports.
using EventSender = utils::channel::Sender<BackendEvent>;
using EventReceiver = utils::channel::Receiver<BackendEvent>;

inline std::pair<EventSender, EventReceiver> create_event_queue() {
    return utils::channel::unbounded<BackendEvent>();
}

}  // namespace backend::events
