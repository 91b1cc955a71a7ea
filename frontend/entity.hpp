#pragma once

// The nine view models of the window and the record that bundles them. Only
// the message processor writes them, except where a page marks a request as
// running (loader and game version lists, Java searches) and the
// notifications that the window's own handlers push.

#include <QImage>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "frontend/model.hpp"
#include "frontend/timers.hpp"
#include "utils/system/opener.hpp"

namespace frontend::entity {

namespace msg = bridge::message;

struct InstancesUpdatedEvent {
    // Set when only this instance's task list changed.
    std::optional<std::string> tasks_of;
};
struct BackendsUpdatedEvent {};
struct AccountsUpdatedEvent {};
struct AuthSessionUpdatedEvent {};
struct NotificationsUpdatedEvent {};
struct LauncherSettingsUpdatedEvent {};
struct LocalCreateVersionsUpdatedEvent {};
struct LoaderVersionsUpdatedEvent {};
struct UpdateStateChangedEvent {};
struct JavaResolvedEvent {
    std::string handle;
};

struct InstanceEntries {
    std::vector<msg::InstanceView> instances;
};

struct BackendList {
    std::vector<msg::BackendStatus> backends;
};

struct AccountEntries {
    std::vector<msg::AccountView> accounts;
};

struct AuthSession {
    std::optional<msg::AuthPromptContext> context;
    std::optional<auth::flow::AuthMessage> message;
    std::shared_ptr<const QImage> qr;
};

struct NotificationEntry {
    std::string message;
    std::uint64_t id = 0;
    msg::NotificationLevel level = msg::NotificationLevel::Info;
    bool operator==(const NotificationEntry&) const = default;
};

// At most this many notifications are shown; a newer one pushes out the oldest.
inline constexpr std::size_t MAX_NOTIFICATIONS = 5;

struct NotificationEntries {
    std::vector<NotificationEntry> entries;
    // One per running dismiss timer, keyed by the notification's id; a timer
    // that fired is released.
    std::map<std::uint64_t, timers::TimerHandle> timers;
    std::uint64_t next_id = 0;
    std::shared_ptr<timers::Timers> clock;

    using Context = model::Model<NotificationEntries>::Context;
    // Adds a notification and starts its dismiss timer (none for errors).
    // Must run inside an update of the model.
    void push(std::string text, msg::NotificationLevel level, Context& cx);
    // Removes the notification with `id`, if it is still listed, and emits
    // the change event either way.
    void dismiss(std::uint64_t id, Context& cx);
};

// Pushes in an update of its own; for the window's handlers.
void push_notification(model::Model<NotificationEntries>& model, std::string text,
                       msg::NotificationLevel level);
void dismiss_notification(model::Model<NotificationEntries>& model, std::uint64_t id);

struct LauncherSettingsEntries {
    std::string language = "en";
    bool hide_window_after_launch = false;
    bool hide_usernames_in_cards = false;
};

struct LocalCreateFormState {
    std::string latest_release;
    std::optional<std::string> loader_versions_for;
    msg::SharedList<std::pair<std::string, std::string>> game_versions =
        msg::share(std::vector<std::pair<std::string, std::string>>{});
    msg::SharedList<std::string> loader_versions = msg::share(std::vector<std::string>{});
    std::optional<msg::SharedText> game_versions_error;
    std::optional<msg::SharedText> loader_error;
    bool game_versions_loading = false;
    bool loader_versions_loading = false;
    std::optional<instance::loader::LoaderKind> loader_kind;

    // Texts copied; the lists and error texts shared with the source.
    LocalCreateFormState clone() const { return *this; }
};

struct LocalCreateEntries {
    LocalCreateFormState form;
};

struct UpdateEntries {
    std::optional<msg::UpdateState> state = msg::UpdateState::Checking{};
};

struct JavaResolveState {
    struct Resolving {};
    struct Found {
        std::string path;
    };
    struct NotFound {};
    std::variant<Resolving, Found, NotFound> value;
};

struct JavaResolveCache {
    std::set<std::string> resolving;
    std::map<std::string, std::optional<msg::SharedText>> results;

    std::optional<JavaResolveState> state(const std::string& handle) const;
};

// The models, the request queue and the data directory, handed to every view.
// Copies reach the same models and the same queue.
struct DataEntities {
    model::Model<InstanceEntries> instances;
    model::Model<BackendList> backends;
    model::Model<AccountEntries> accounts;
    model::Model<AuthSession> auth;
    model::Model<NotificationEntries> notifications;
    model::Model<LauncherSettingsEntries> launcher_settings;
    model::Model<LocalCreateEntries> local_create;
    model::Model<UpdateEntries> update;
    model::Model<JavaResolveCache> java_resolve;
    bridge::handle::BackendSender backend_sender;
    std::filesystem::path data_dir;
    // What opens links and folders; tests record instead.
    std::shared_ptr<utils::opener::Opener> opener;
};

// The nine models at their start-up values.
DataEntities create_entities(std::filesystem::path data_dir, bridge::handle::BackendSender sender,
                             std::shared_ptr<timers::Timers> clock,
                             std::shared_ptr<utils::opener::Opener> opener);

}  // namespace frontend::entity
