/*
 * Turns each message from the backend into a change of one view model, a log line or a call to the
 * application. `Processor::process` visits the message with an `Apply`, whose overload for the
 * message's type does the work. The `set` helper runs a model change and the event that announces
 * it inside one `update`, and views redraw from those events. Notification text passes through
 * `shorten_notification` on its way to the screen, while the log gets it whole.
 */
#include "frontend/processor.hpp"

#include <variant>

#include "frontend/auth_qr.hpp"
#include "i18n/text.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

using frontend::model::Model;

namespace frontend::processor {

namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
using namespace entity;

const utils::logging::Logger log("launcher_frontend::processor");

// Counted in characters, not bytes, and includes the ellipsis that marks a cut.
constexpr std::size_t MAX_NOTIFICATION_CHARS = 180;

std::string_view trim(std::string_view text) {
    return utils::text::trim_white_space(text);
}

// Cuts at the character boundary after `count` characters; the length in
// characters through `chars`.
std::size_t utf8_prefix(std::string_view text, std::size_t count, std::size_t& chars) {
    // `at` is a byte offset while `chars` counts characters: for 181 two-byte letters and a
    // `count` of 179 the result is 358. A text with fewer characters than `count` gives its full
    // size and leaves `chars` below `count`, which is how the caller tells that it fits.
    std::size_t at = 0;
    chars = 0;
    while (at < text.size()) {
        if (chars == count) {
            return at;
        }
        utils::text::next_utf8_char(text, at);
        ++chars;
    }
    return at;
}

// Hands a handler the value and the context in one call, so that a change, its event and its
// notify belong to the same update.
template <class T, class F>
void set(Model<T>& model, F&& change) {
    model.update([&](T& value, typename Model<T>::Context& cx) { change(value, cx); });
}

// Handlers take the message by non-const reference and may move parts out of it, which works
// because `process` receives the message by value. Every alternative of the message needs an
// overload here, or the `std::visit` in `process` does not compile.
struct Apply {
    DataEntities& e;
    const App& app;

    void operator()(fe::Instances& m) const {
        set(e.instances, [&](InstanceEntries& v, auto& cx) {
            // Replaces the whole list, so an instance missing from the message disappears from the
            // model. The event carries no handle, whereas a task update names its one instance.
            v.instances.assign(m.instances->begin(), m.instances->end());
            cx.publish(InstancesUpdatedEvent{});
            cx.notify();
        });
    }

    void operator()(fe::InstanceTasks& m) const {
        auto& list = e.instances.read().instances;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const msg::InstanceView& v) { return v.handle == m.handle; });
        if (it == list.end()) {
            return;
        }
        auto index = static_cast<std::size_t>(it - list.begin());
        // Only an installing or launching instance has a task list to patch. The check comes
        // before `set` because the lambda there publishes unconditionally, and a late task list
        // for an idle instance must announce nothing.
        bool busy = it->status.is<msg::InstanceLiveStatus::Installing>() ||
                    it->status.is<msg::InstanceLiveStatus::Launching>();
        if (!busy) {
            return;
        }
        set(e.instances, [&](InstanceEntries& v, auto& cx) {
            auto& status = v.instances[index].status.value;
            if (auto* installing = std::get_if<msg::InstanceLiveStatus::Installing>(&status)) {
                installing->tasks = m.tasks;
            } else if (auto* launching = std::get_if<msg::InstanceLiveStatus::Launching>(&status)) {
                launching->tasks = m.tasks;
            }
            cx.publish(InstancesUpdatedEvent{m.handle.as_str()});
            cx.notify();
        });
    }

    void operator()(fe::Accounts& m) const {
        set(e.accounts, [&](AccountEntries& v, auto& cx) {
            v.accounts.assign(m.accounts->begin(), m.accounts->end());
            cx.publish(AccountsUpdatedEvent{});
            cx.notify();
        });
    }

    void operator()(fe::Backends& m) const {
        set(e.backends, [&](BackendList& v, auto& cx) {
            v.backends.assign(m.backends->begin(), m.backends->end());
            cx.publish(BackendsUpdatedEvent{});
            cx.notify();
        });
    }

    void operator()(fe::LauncherSettings& m) const {
        // Set before the model update, so that a view woken by the event already reads its texts
        // in the new language. Any code other than exactly "ru" selects English.
        i18n::text::set_lang(m.settings.language == "ru" ? i18n::text::Lang::Russian
                                                         : i18n::text::Lang::English);
        set(e.launcher_settings, [&](LauncherSettingsEntries& v, auto& cx) {
            v.language = m.settings.language;
            v.hide_window_after_launch = m.settings.hide_window_after_launch;
            v.hide_usernames_in_cards = m.settings.hide_usernames_in_cards;
            cx.publish(LauncherSettingsUpdatedEvent{});
            cx.notify();
        });
    }

    void operator()(fe::AuthPrompt& m) const {
        // The link and the code are secrets of the sign-in: never logged.
        log.info("Received a sign-in prompt for {}", m.context);
        // The explicit return type keeps this a reference into `m.message`; a plain lambda would
        // return a copy. The QR image must therefore be made before the update below moves the
        // message away.
        const std::string& url =
            std::visit([](const auto& a) -> const std::string& { return a.url; }, m.message.value);
        auto qr = auth_qr::qr_image_for_url(url);
        set(e.auth, [&](AuthSession& v, auto& cx) {
            v.context = std::move(m.context);
            v.message = std::move(m.message);
            v.qr = std::move(qr);
            cx.publish(AuthSessionUpdatedEvent{});
            cx.notify();
        });
    }

    void operator()(fe::AuthPromptCleared&) const {
        set(e.auth, [&](AuthSession& v, auto& cx) {
            // Drops the context, the message and the QR image together, so that no part of a
            // finished sign-in stays behind.
            v = AuthSession{};
            cx.publish(AuthSessionUpdatedEvent{});
            cx.notify();
        });
    }

    void operator()(fe::Notification& m) const {
        // A null text counts as empty. The conditional yields a temporary in both cases, and the
        // reference keeps it alive to the end of the handler.
        const std::string& text = m.text ? *m.text : std::string();
        switch (m.level) {
            case msg::NotificationLevel::Info:
            case msg::NotificationLevel::Success:
                log.info("{}", text);
                break;
            case msg::NotificationLevel::Warning:
                log.warn("{}", text);
                break;
            case msg::NotificationLevel::Error:
                log.error("{}", text);
                break;
        }
        push_notification(e.notifications, shorten_notification(text), m.level);
    }

    void operator()(fe::InstanceExited& m) const {
        const auto& h = m.handle.as_str();
        std::visit(
            [&](const auto& outcome) {
                using O = std::decay_t<decltype(outcome)>;
                // The last branch takes every outcome not named before it and reads its `error`,
                // so a new outcome without that field fails to compile until it gets a branch of
                // its own.
                if constexpr (std::is_same_v<O, msg::LaunchOutcome::ExitedOk>) {
                    log.info("Instance {} exited successfully", h);
                } else if constexpr (std::is_same_v<O, msg::LaunchOutcome::ExitCode>) {
                    log.warn("Instance {} exited with code {}", h, outcome.code);
                } else if constexpr (std::is_same_v<O, msg::LaunchOutcome::Terminated>) {
                    log.info("Instance {} was terminated", h);
                } else {
                    log.error("Instance {} failed to launch: {}", h,
                              outcome.error ? *outcome.error : std::string());
                }
            },
            m.outcome.value);
    }

    void operator()(fe::LocalCreateVersions& m) const {
        set(e.local_create, [&](LocalCreateEntries& v, auto& cx) {
            // A null list is stored as an empty one, so `game_versions` can be dereferenced
            // afterwards without a check. List and error are stored independently, since a partial
            // list may come with an error.
            v.form.game_versions_loading = false;
            v.form.game_versions =
                m.versions ? m.versions
                           : msg::share(std::vector<std::pair<std::string, std::string>>{});
            v.form.latest_release = std::move(m.latest_release);
            v.form.game_versions_error = std::move(m.error);
            cx.publish(LocalCreateVersionsUpdatedEvent{});
        });
    }

    void operator()(fe::LoaderVersions& m) const {
        set(e.local_create, [&](LocalCreateEntries& v, auto& cx) {
            auto& f = v.form;
            // An answer is kept only when both its game version and its loader match the request
            // noted in the form. With 1.20.1 and Fabric requested, a late answer for 1.19 leaves
            // the list, the error and the loading flag alone, though its event is still published.
            if (f.loader_versions_for && *f.loader_versions_for == m.game_version &&
                f.loader_kind && *f.loader_kind == m.loader) {
                f.loader_versions_loading = false;
                f.loader_versions =
                    m.versions ? m.versions : msg::share(std::vector<std::string>{});
                f.loader_error = std::move(m.error);
            }
            cx.publish(LoaderVersionsUpdatedEvent{});
        });
    }

    void operator()(fe::UpdateState& m) const {
        set(e.update, [&](UpdateEntries& v, auto& cx) {
            // Both outcomes leave nothing to show: `LauncherRoot` displays the update page exactly
            // while `state` holds a value.
            if (m.state.is<msg::UpdateState::Skipped>() ||
                m.state.is<msg::UpdateState::UpToDate>()) {
                v.state.reset();
            } else {
                v.state = std::move(m.state);
            }
            cx.publish(UpdateStateChangedEvent{});
            cx.notify();
        });
    }

    void operator()(fe::JavaResolved& m) const {
        set(e.java_resolve, [&](JavaResolveCache& v, auto& cx) {
            // The handle has to leave `resolving`, since a search marked as running hides any
            // stored result. A missing path is stored as well, and that is what makes the state
            // read as not found.
            v.resolving.erase(m.handle.as_str());
            v.results[m.handle.as_str()] = std::move(m.path);
            cx.publish(JavaResolvedEvent{m.handle.as_str()});
            cx.notify();
        });
    }

    void operator()(fe::QuitApp&) const {
        // Calling an empty `std::function` throws, so an application without a quit callback
        // ignores the message.
        if (app.quit) {
            app.quit();
        }
    }
};

}  // namespace

std::string shorten_notification(std::string_view text) {
    auto trimmed = trim(text);
    if (trimmed.empty()) {
        return {};
    }
    auto line = trimmed.substr(0, trimmed.find('\n'));
    // The sizes differ only when a newline was cut off, so this `\r` is the first half of a line
    // break.
    if (!line.empty() && line.back() == '\r' && trimmed.size() > line.size()) {
        line.remove_suffix(1);
    }
    line = trim(line);
    std::string result(line);
    // Keeps the part before the first ": " and the part after the last one. "A: B: C: D" splits
    // into the head "A" and the rest "B: C: D", whose last separator leaves "D", giving "A: D".
    // "Error: one part" has no second separator and stays as it is.
    if (auto first = line.find(": "); first != std::string_view::npos) {
        auto head = line.substr(0, first);
        auto rest = line.substr(first + 2);
        if (auto last = rest.rfind(": "); last != std::string_view::npos) {
            auto tail = trim(rest.substr(last + 2));
            if (!tail.empty()) {
                result = std::string(head) + ": " + std::string(tail);
            }
        }
    }
    std::size_t chars = 0;
    // Counting stops at 181 characters, which is enough to see that a text is too long without
    // walking all of it.
    utf8_prefix(result, MAX_NOTIFICATION_CHARS + 1, chars);
    if (chars <= MAX_NOTIFICATION_CHARS) {
        return result;
    }
    // 179 characters and the ellipsis make 180. The cut falls on a character boundary, so no UTF-8
    // sequence is split.
    auto cut = utf8_prefix(result, MAX_NOTIFICATION_CHARS - 1, chars);
    result.resize(cut);
    result += "\u2026";
    return result;
}

void Processor::process(entity::DataEntities& entities, bridge::message::MessageToFrontend message,
                        const App& app) {
    std::visit(Apply{entities, app}, message.value);
}

}  // namespace frontend::processor
