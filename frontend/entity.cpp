/*
 * Builds the window's view models and holds the logic behind two of them. Notifications enter
 * through a push inside a model update, which may start a timer that later re-enters the model to
 * dismiss the same entry by id. Java lookups are reduced to one state from a set of running
 * searches and a map of results.
 */
#include "frontend/entity.hpp"

#include <utility>

using frontend::model::Model;

namespace frontend::entity {

namespace {

// An empty result means the notification stays until it is dismissed or pushed out by newer ones.
std::optional<timers::Duration> dismiss_delay(msg::NotificationLevel level) {
    using L = msg::NotificationLevel;
    switch (level) {
        case L::Warning:
            return std::chrono::seconds(8);
        case L::Info:
        case L::Success:
            return std::chrono::seconds(5);
        case L::Error:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void NotificationEntries::push(std::string text, msg::NotificationLevel level, Context& cx) {
    // Ids count up and are not reused, so a late timer cannot remove a newer notification.
    auto id = next_id++;
    // Measured before the append: with 5 entries listed, the new one makes 6 and the oldest is
    // erased, leaving 5.
    bool full = entries.size() >= MAX_NOTIFICATIONS;
    entries.push_back(NotificationEntry{std::move(text), id, level});
    if (full) {
        // Its timer keeps running and finds nothing to remove.
        entries.erase(entries.begin());
    }
    // Without a clock no timer starts, and even an info entry stays listed.
    if (auto delay = dismiss_delay(level); delay && clock) {
        // The callback holds the model weakly, so a pending timer does not keep it alive.
        auto weak = cx.weak();
        timers.emplace(id, clock->start(*delay, [weak, id] {
            auto model = weak.upgrade();
            if (!model) {
                return;
            }
            model->update([id](NotificationEntries& n, Context& inner) {
                n.dismiss(id, inner);
                // The timer has fired: release it. The handle's destructor
                // only schedules the timer's deletion.
                n.timers.erase(id);
            });
        }));
    }
    cx.publish(NotificationsUpdatedEvent{});
    cx.notify();
}

void NotificationEntries::dismiss(std::uint64_t id, Context& cx) {
    std::erase_if(entries, [id](const NotificationEntry& e) { return e.id == id; });
    cx.publish(NotificationsUpdatedEvent{});
    cx.notify();
}

void push_notification(Model<NotificationEntries>& model, std::string text,
                       msg::NotificationLevel level) {
    model.update([&](NotificationEntries& n, NotificationEntries::Context& cx) {
        n.push(std::move(text), level, cx);
    });
}

void dismiss_notification(Model<NotificationEntries>& model, std::uint64_t id) {
    model.update(
        [id](NotificationEntries& n, NotificationEntries::Context& cx) { n.dismiss(id, cx); });
}

// A running search hides any earlier result for the handle; empty means neither a search nor a
// result is recorded.
std::optional<JavaResolveState> JavaResolveCache::state(const std::string& handle) const {
    if (resolving.contains(handle)) {
        return JavaResolveState{JavaResolveState::Resolving{}};
    }
    auto it = results.find(handle);
    if (it == results.end()) {
        return std::nullopt;
    }
    // Both an empty optional and a null text count as not found.
    if (it->second && *it->second) {
        return JavaResolveState{JavaResolveState::Found{**it->second}};
    }
    return JavaResolveState{JavaResolveState::NotFound{}};
}

DataEntities create_entities(std::filesystem::path data_dir, bridge::handle::BackendSender sender,
                             std::shared_ptr<timers::Timers> clock,
                             std::shared_ptr<utils::opener::Opener> opener) {
    NotificationEntries notifications;
    // Set before the model takes over the entries, so the first push can already start a timer.
    notifications.clock = std::move(clock);
    return DataEntities{
        Model<InstanceEntries>::create({}),
        Model<BackendList>::create({}),
        Model<AccountEntries>::create({}),
        Model<AuthSession>::create({}),
        Model<NotificationEntries>::create(std::move(notifications)),
        Model<LauncherSettingsEntries>::create({}),
        Model<LocalCreateEntries>::create({}),
        Model<UpdateEntries>::create({}),
        Model<JavaResolveCache>::create({}),
        std::move(sender),
        std::move(data_dir),
        std::move(opener),
    };
}

}  // namespace frontend::entity
