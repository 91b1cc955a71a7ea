/*
 * Shows one instance in a scrolling side panel: status, optional mods, accounts, runtime settings,
 * actions and logs. The constructor builds the fixed widgets once; show_instance then refills them
 * from a fresh view on each call, growing or shrinking the lists whose length varies. Which
 * buttons are shown and enabled is decided by free functions that look at the view alone, apart
 * from the widgets. Clicks send requests to the backend or change the page state, and the result
 * comes back through a later render. Handlers that need the page hold it weakly, since it may be
 * gone when they run.
 */
#include "frontend/pages/instances/details.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <chrono>

#include "frontend/component/progress.hpp"
#include "frontend/ids.hpp"
#include "frontend/pages/instances/accounts.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/instances/runtime.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Format;
using i18n::text::Text;
namespace rq = msg::request;
using S = msg::InstanceLiveStatus;

namespace texts {
constexpr Text STATUS{"Status", "Статус"};
constexpr Text DETAILS{"Details", "Подробности"};
constexpr Text OPTIONAL_MODS{"Optional mods", "Опциональные моды"};
constexpr Text OPTIONAL_MODS_TEXT{
    "Choose which optional mods to install for this instance.",
    "Выберите, какие опциональные моды устанавливать для этого инстанса."};
constexpr Text ACCOUNT{"Account", "Аккаунт"};
constexpr Text CHOOSE_ACCOUNT{"Choose an account", "Выберите аккаунт"};
constexpr Format<std::string> REQUIRED_PROVIDER{"Required provider: {}", "Требуемый провайдер: {}"};
constexpr Text ACCOUNT_OVERRIDE{"Account Override", "Переопределение аккаунта"};
constexpr Text USE{"Use", "Выбрать"};
constexpr Text SELECTED{"Selected", "Выбрано"};
constexpr Text RUNTIME{"Runtime", "Запуск"};
constexpr Text ACTIONS{"Actions", "Действия"};
constexpr Text RESYNC{"Resync", "Синхронизировать"};
constexpr Text HARD_RESYNC{"Hard Resync", "Сбросить"};
constexpr Text REMOVE{"Remove", "Убрать"};
constexpr Text DELETE{"Delete", "Удалить"};
constexpr Text CONFIRM_DELETE{"Confirm Delete", "Подтвердить удаление"};
constexpr Text DELETE_WARNING{"Click Confirm Delete to remove this instance from disk.",
                              "Нажмите «Подтвердить удаление», чтобы удалить инстанс с диска."};
constexpr Text LOGS{"Logs", "Логи"};
constexpr Text OPEN_FOLDER{"Open Instance Folder", "Открыть папку инстанса"};
constexpr Text OPEN_LOG{"Open Latest Launch Log", "Открыть последний лог запуска"};
constexpr Format<std::string> FOLDER_FAILED{"Failed to open instance folder: {}",
                                            "Не удалось открыть папку инстанса: {}"};
constexpr Format<std::string> LOG_FAILED{"Failed to open logs: {}", "Не удалось открыть логи: {}"};
}  // namespace texts

// Shared texts may be null; they become an empty string here, so callers need no check of their
// own.
std::string text_of(const msg::SharedText& t) {
    return t ? *t : std::string();
}

QWidget* button_row(std::initializer_list<QWidget*> buttons) {
    return widgets::button_flow(buttons, theme::rem(0.5));
}

// Grows or shrinks `pool` to `count` widgets made by `make`, in `layout`.
template <class W, class Make>
void resize_pool(std::vector<W*>& pool, std::size_t count, QVBoxLayout* layout, Make make) {
    // Widgets are dropped from the back, and deleting a Qt widget also takes it out of its layout.
    // Those that remain are reused: going from 5 to 3 deletes the last two and keeps the first
    // three, so callers must refill every remaining one with current data.
    while (pool.size() > count) {
        delete pool.back();
        pool.pop_back();
    }
    while (pool.size() < count) {
        pool.push_back(make());
        layout->addWidget(pool.back());
    }
}

void notify_error(InstancesPage& page, std::string text) {
    entity::push_notification(page.entities().notifications, std::move(text),
                              msg::NotificationLevel::Error);
}

}  // namespace

// One account: the button that chooses it, then its name and provider.
class AccountRow final : public QWidget {
  public:
    // The row is built empty. Rows are pooled and may stand for a different account after each
    // render, so everything about the account is filled in by set.
    explicit AccountRow(QWidget* parent) : QWidget(parent) {
        auto* row = widgets::row(this, 0, theme::rem(0.5));
        button_ = new widgets::Button(this);
        row->addWidget(button_);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        name_ = new widgets::ElidingLabel(this, widgets::body());
        provider_ = new widgets::ElidingLabel(this, widgets::small_muted(), Qt::ElideMiddle);
        names->addWidget(name_);
        names->addWidget(provider_);
        row->addLayout(names, 1);
    }

    // The flag override_row tells which list the row belongs to. It affects the id, the test for
    // being chosen and the request that a click sends.
    void set(const msg::InstanceView& view, const msg::AccountView& account,
             const bridge::handle::BackendSender& sender, bool override_row) {
        widgets::set_id(button_, ids::account_row(override_row ? "override" : "select",
                                                  account.key.provider_id, account.key.username));
        // A chosen row is disabled, so the same choice cannot be sent again from it.
        bool chosen = account_row_chosen(view, account, override_row);
        button_->set_label(chosen ? texts::SELECTED.get() : texts::USE.get());
        button_->setEnabled(!chosen);
        button_->set_selected(chosen);
        name_->set(account.user_info.username);
        provider_->set(provider_label(account.provider));
        // The handler gets its own handle and key, because the references to the view and the
        // account are good only during this call.
        auto handle = view.handle;
        auto key = account.key;
        button_->on_click([sender, handle, key, override_row] {
            if (override_row) {
                sender.send(rq::SetInstanceAccountOverride{handle, key});
            } else {
                sender.send(rq::SetInstanceSelectedAccount{handle, key});
            }
        });
    }

  private:
    widgets::Button* button_;
    widgets::ElidingLabel* name_;
    widgets::ElidingLabel* provider_;
};

// Busy covers installing, launching and running. It locks the optional mods and Delete, while
// Resync looks at installing alone.
bool is_busy(const msg::InstanceLiveStatus& status) {
    return status.is<S::Installing>() || status.is<S::Launching>() || status.is<S::Running>();
}

// Each control is a pair: shown, then enabled. For example, a failed first install with no source
// URL is removable, so Remove is shown, Delete is hidden, and Play is shown but disabled. The same
// failure with a source URL shows Delete instead, disabled because nothing is installed, along
// with both resync buttons.
ActionControls action_controls(const msg::InstanceView& view) {
    const auto& st = view.status;
    bool backend = view.source_url.has_value();
    bool installing = st.is<S::Installing>();
    bool playable = st.is<S::Installed>() || st.is<S::LaunchMessage>() || st.is<S::Orphaned>();
    bool removable = st.is<S::Failed>() && !view.installed && !backend;
    ActionControls c;
    // An account hint blocks Play even when the status would allow it.
    c.play = {true, !view.account_hint && playable};
    c.kill = {true, st.is<S::Running>()};
    // Both resyncs need a source URL; without one they are hidden rather than disabled.
    c.resync = {backend, !installing};
    c.hard_resync = {backend, !installing};
    c.remove = {removable, true};
    // Exactly one of Remove and Delete is shown, since each depends on the opposite value of the
    // same flag. Delete also needs an installed instance that is not busy.
    c.del = {!removable, view.installed && !is_busy(st)};
    c.update = {st.is<S::Outdated>() && backend, true};
    c.open_folder = {true, !st.is<S::Available>()};
    c.open_logs = {true, true};
    return c;
}

// Picks the marked row in the order override, explicit selection, effective account. If an
// override names account B while account A is selected, B's row in the override list is marked and
// A's row in the normal list is not.
bool account_row_chosen(const msg::InstanceView& view, const msg::AccountView& account,
                        bool override_row) {
    if (override_row) {
        return view.account_override && *view.account_override == account.key;
    }
    // An override replaces the normal choice, so no row of the normal list may look chosen while
    // one is set.
    if (view.account_override) {
        return false;
    }
    // An explicit selection settles the matter: if it names another account, the answer is no, and
    // the effective account is not consulted.
    if (view.selected_account) {
        return *view.selected_account == account.key;
    }
    // With nothing picked, the row that matches the effective account by provider and username is
    // marked. The name is an optional that holds a nullable text, so both levels are tested before
    // the last dereference.
    return view.effective_account_provider &&
           *view.effective_account_provider == account.provider && view.effective_account_name &&
           *view.effective_account_name &&
           **view.effective_account_name == account.user_info.username;
}

// The name is joined through a checked call, so a name it rejects gives an error instead of a
// path. Callers must handle that case before opening anything.
std::expected<std::filesystem::path, utils::paths::UnsafePathError> instance_folder(
    const std::filesystem::path& data_dir, std::string_view dir_name) {
    return utils::paths::join_name(data_dir / "instances", dir_name);
}

// The path does not depend on the instance: all of them share this one log, so the panel of one
// instance may open the log of another's launch.
std::filesystem::path latest_launch_log(const std::filesystem::path& data_dir) {
    return data_dir / "logs" / "latest_minecraft_launch.log";
}

// Sets up the layout and the handlers that do not depend on the instance shown. Labels, ids and
// handlers that do depend on it are set by the show methods, so a new button needs an entry there
// as well.
InstanceDetailsPanel::InstanceDetailsPanel(InstancesPage& page,
                                           std::shared_ptr<file_chooser::FileChooser> chooser,
                                           QWidget* parent)
    : DetailsPanel(parent) {
    widgets::set_id(this, ids::INSTANCE_DETAILS);
    setFixedWidth(theme::rem(24));
    auto* outer = widgets::column(this, 0, 0);
    outer->setContentsMargins(1, 0, 0, 0);  // the left border
    scroll_ = new QScrollArea(this);
    // The content takes the width of the viewport, and the horizontal bar is off, so long texts
    // have to wrap or be elided: anything wider would be cut off with no way to scroll to it.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);  // a Tab stop that would show nothing
    auto* content = new widgets::ScrollContent(scroll_);
    auto* layout = widgets::column(content, theme::rem(1), theme::rem(1));
    scroll_->setWidget(content);
    outer->addWidget(scroll_);

    auto* header = new QHBoxLayout;
    header->setSpacing(theme::rem(0.5));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    title_ =
        new widgets::ElidingLabel(content, {theme::rem(1.25), 600, theme::palette().foreground});
    widgets::set_id(title_, ids::DETAILS_TITLE);
    subtitle_ =
        new widgets::ElidingLabel(content, {theme::rem(0.875), 400, theme::palette().muted_text});
    widgets::set_id(subtitle_, ids::DETAILS_SUBTITLE);
    names->addWidget(title_);
    names->addWidget(subtitle_);
    header->addLayout(names, 1);
    close_ = new widgets::Button(content);
    widgets::set_id(close_, ids::CLOSE_INSTANCE_DETAILS);
    header->addWidget(close_, 0, Qt::AlignTop);
    layout->addLayout(header);

    status_ = new DetailSection(content);
    status_text_ = widgets::wrapping(status_, widgets::body());
    widgets::set_id(status_text_, ids::DETAILS_STATUS);
    status_->body()->addWidget(status_text_);
    failure_box_ = new widgets::Box(status_);
    failure_box_->set_colours(theme::with_alpha(theme::palette().danger, 0.12),
                              theme::palette().danger);
    auto* failure = widgets::column(failure_box_, theme::rem(0.5), theme::rem(0.25));
    failure_label_ =
        widgets::label(failure_box_, {theme::TEXT_BODY, 600, theme::palette().foreground});
    failure_text_ =
        widgets::wrapping(failure_box_, {theme::rem(0.875), 400, theme::palette().foreground});
    // Lets the user select the error text with the mouse and copy it.
    failure_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets::set_id(failure_text_, ids::DETAILS_FAILURE);
    failure->addWidget(failure_label_);
    failure->addWidget(failure_text_);
    status_->body()->addWidget(failure_box_);
    rows_ = new component::TaskProgressRows(status_);
    status_->body()->addWidget(rows_);
    layout->addWidget(status_);

    mods_ = new DetailSection(content);
    mods_text_ = widgets::wrapping(mods_, widgets::small_muted());
    mods_->body()->addWidget(mods_text_);
    // Starts empty; show_optional_mods adds and removes the check boxes as the number of sets
    // changes.
    mod_list_ = new QVBoxLayout;
    mod_list_->setSpacing(theme::rem(0.25));
    mods_->body()->addLayout(mod_list_);
    layout->addWidget(mods_);

    account_ = new DetailSection(content);
    account_line_ = widgets::wrapping(account_, widgets::small_muted());
    widgets::set_id(account_line_, ids::DETAILS_ACCOUNT_LINE);
    account_->body()->addWidget(account_line_);
    // This button and add_required_ below are never visible together: one needs a view without a
    // required provider, the other a view with one.
    add_offline_ = new widgets::Button(account_);
    account_->body()->addWidget(button_row({add_offline_}));
    select_list_ = new QVBoxLayout;
    select_list_->setSpacing(theme::rem(0.5));
    account_->body()->addLayout(select_list_);
    add_required_ = new widgets::Button(account_);
    account_->body()->addWidget(button_row({add_required_}));
    layout->addWidget(account_);
    override_ = new DetailSection(content);
    override_list_ = new QVBoxLayout;
    override_list_->setSpacing(theme::rem(0.5));
    override_->body()->addLayout(override_list_);
    layout->addWidget(override_);

    runtime_box_ = new DetailSection(content);
    runtime_ = new RuntimeSection(page, std::move(chooser), runtime_box_);
    runtime_box_->body()->addWidget(runtime_);
    layout->addWidget(runtime_box_);

    actions_ = new DetailSection(content);
    play_ = new widgets::Button(actions_);
    kill_ = new widgets::Button(actions_);
    resync_ = new widgets::Button(actions_);
    hard_resync_ = new widgets::Button(actions_);
    remove_ = new widgets::Button(actions_);
    delete_ = new widgets::Button(actions_);
    update_ = new widgets::Button(actions_);
    update_->set_primary(true);
    delete_warning_ =
        widgets::wrapping(actions_, {theme::TEXT_SMALL, 400, theme::palette().danger});
    widgets::set_id(delete_warning_, ids::DETAILS_DELETE_WARNING);
    account_hint_ = widgets::wrapping(actions_, {theme::TEXT_SMALL, 400, theme::palette().warning});
    widgets::set_id(account_hint_, ids::DETAILS_ACCOUNT_HINT);
    actions_->body()->addWidget(button_row({play_, kill_}));
    actions_->body()->addWidget(button_row({resync_, hard_resync_}));
    actions_->body()->addWidget(button_row({remove_, delete_}));
    actions_->body()->addWidget(delete_warning_);
    actions_->body()->addWidget(account_hint_);
    actions_->body()->addWidget(button_row({update_}));
    layout->addWidget(actions_);

    logs_ = new DetailSection(content);
    open_folder_ = new widgets::Button(logs_);
    open_log_ = new widgets::Button(logs_);
    logs_->body()->addWidget(button_row({open_folder_}));
    logs_->body()->addWidget(button_row({open_log_}));
    layout->addWidget(logs_);
    layout->addStretch(1);

    QPointer<InstancesPage> weak(&page);
    // Closing only clears the selection in the page state; the panel does not hide itself here.
    close_->on_click([weak] {
        if (weak) {
            weak->change([](PageState& s) { s.selected_instance.reset(); });
        }
    });
    // "Resolving..." shows as soon as a search starts, and goes with its
    // answer.
    java_observer_ = page.entities().java_resolve.observe([this, weak] {
        // A hidden panel has nothing to redraw, so the search does not cause a render for it.
        if (weak && isVisible()) {
            weak->mark_dirty();
        }
    });
}

InstanceDetailsPanel::~InstanceDetailsPanel() = default;

// The background goes first, because the border drawn after it lies inside the same rectangle. The
// border takes the one pixel that the layout's left margin keeps free of child widgets.
void InstanceDetailsPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::palette().background);
    p.fillRect(QRect(0, 0, 1, height()), theme::palette().border);
}

// Entry point of each refresh. It can run often while an install reports progress, so each step
// sets its widgets from the view instead of assuming what they showed before.
void InstanceDetailsPanel::show_instance(InstancesPage& page, const msg::InstanceView& view,
                                         const std::vector<msg::AccountView>& accounts) {
    auto sender = page.entities().backend_sender;
    // Another instance starts at its title; the same one keeps its place
    // through every render of its progress.
    if (view.handle.as_str() != shown_handle_) {
        // The handle is remembered before the next render, so the scroll position is reset once
        // per change of instance and not on each pass.
        shown_handle_ = view.handle.as_str();
        scroll_->verticalScrollBar()->setValue(0);
    }
    title_->set(text_of(view.display_name));
    subtitle_->set(text_of(view.dir_name));
    close_->set_label(common_texts::CLOSE.get());
    show_status(view);
    show_optional_mods(view, sender);
    show_accounts(page, view, accounts, sender);
    runtime_box_->set_title(texts::RUNTIME.get());
    runtime_->show_instance(view, sender, page.entities().java_resolve);
    show_actions(page, view, sender);
    show_logs(page, view);
}

void InstanceDetailsPanel::show_status(const msg::InstanceView& view) {
    status_->set_title(texts::STATUS.get());
    widgets::set_text(status_text_, component::status_label(view));
    // Gives null for any other status, and then the failure box is hidden; its old text can stay
    // because nobody sees it.
    const auto* failed = view.status.get_if<S::Failed>();
    failure_box_->setVisible(failed != nullptr);
    if (failed != nullptr) {
        widgets::set_text(failure_label_, texts::DETAILS.get());
        widgets::set_text(failure_text_, text_of(failed->error));
    }
    const auto* tasks = component::busy_tasks(view.status);
    // Without busy tasks the rows get an empty list as well as being hidden, so old progress does
    // not reappear when they are next shown.
    rows_->set_tasks(tasks != nullptr ? *tasks : msg::SharedList<msg::InstanceTaskView>{});
    rows_->setVisible(tasks != nullptr);
}

void InstanceDetailsPanel::show_optional_mods(const msg::InstanceView& view,
                                              const bridge::handle::BackendSender& sender) {
    const auto& sets = view.optional_mod_sets;
    // Needs an installed instance and a list that is neither null nor empty.
    bool shown = view.installed && sets && !sets->empty();
    mods_->setVisible(shown);
    // Runs before the early return on purpose: when the section is hidden the count is 0 and the
    // boxes left from the last instance are deleted.
    resize_pool(mod_boxes_, shown ? sets->size() : 0, mod_list_,
                [this] { return new widgets::CheckBox(mods_); });
    if (!shown) {
        return;
    }
    mods_->set_title(texts::OPTIONAL_MODS.get());
    widgets::set_text(mods_text_, texts::OPTIONAL_MODS_TEXT.get());
    // The choice of mods is locked while the instance is installing, launching or running.
    bool busy = is_busy(view.status);
    for (std::size_t i = 0; i < sets->size(); ++i) {
        const auto& set = (*sets)[i];
        auto* box = mod_boxes_[i];
        auto id = text_of(set.id);
        widgets::set_id(box, ids::optional_mod_set(view.handle.as_str(), id));
        box->set_label(text_of(set.display_name));
        box->setChecked(set.enabled);
        box->setEnabled(!busy);
        // Always the opposite of what was shown, whatever the box reports.
        box->on_click([sender, handle = view.handle, id, enable = !set.enabled] {
            // The wanted value was fixed at render time. If the set was shown as enabled, a click
            // asks to disable it; the box takes its state from the backend's view on the next
            // render.
            sender.send(rq::SetOptionalModSetEnabled{handle, id, enable});
        });
    }
}

// Splits the accounts in two. With Telegram required, a Telegram account goes to the normal list
// and an offline one to the override list. With no required provider all go to the normal list,
// and the override section is hidden.
void InstanceDetailsPanel::show_accounts(InstancesPage& page, const msg::InstanceView& view,
                                         const std::vector<msg::AccountView>& accounts,
                                         const bridge::handle::BackendSender& sender) {
    const auto& h = view.handle.as_str();
    const auto* nickname = page.inputs().offline_nickname;
    // The pointers refer to elements of accounts and are used only within this call; the rows copy
    // what they keep.
    std::vector<const msg::AccountView*> selectable;
    std::vector<const msg::AccountView*> others;
    for (const auto& a : accounts) {
        if (!view.required_provider || a.provider == *view.required_provider) {
            selectable.push_back(&a);
        } else {
            others.push_back(&a);
        }
    }
    account_->set_title(texts::ACCOUNT.get());
    if (view.required_provider) {
        widgets::set_text(account_line_,
                          texts::REQUIRED_PROVIDER(provider_label(*view.required_provider)));
    } else {
        widgets::set_text(account_line_, texts::CHOOSE_ACCOUNT.get());
    }

    // Offered only when no provider is required and there is no account at all, since otherwise
    // the list below has something to choose.
    add_offline_->setVisible(!view.required_provider && accounts.empty());
    widgets::set_id(add_offline_, ids::add_offline_account(h));
    add_offline_->set_label(common_texts::ADD_OFFLINE.get());
    add_offline_->on_click([sender, nickname] {
        start_add_required_account(auth::providers::offline::OfflineAuthProvider{}, sender,
                                   nickname);
    });

    add_required_->setVisible(view.required_provider.has_value());
    widgets::set_id(add_required_, ids::add_required_account(h));
    add_required_->set_label(common_texts::ADD_ACCOUNT.get());
    // The handler owns a clone of the provider, so it does not depend on the view staying alive.
    // When no provider is required the handler is left as it was, which does no harm because the
    // button is hidden.
    if (view.required_provider) {
        add_required_->on_click([sender, nickname, provider = view.required_provider->clone()] {
            start_add_required_account(provider, sender, nickname);
        });
    }

    // Both pools are resized to the exact length of their list, so the loops that follow can index
    // them without a check.
    resize_pool(select_rows_, selectable.size(), select_list_,
                [this] { return new AccountRow(account_); });
    for (std::size_t i = 0; i < selectable.size(); ++i) {
        select_rows_[i]->set(view, *selectable[i], sender, false);
    }
    resize_pool(override_rows_, others.size(), override_list_,
                [this] { return new AccountRow(override_); });
    for (std::size_t i = 0; i < others.size(); ++i) {
        override_rows_[i]->set(view, *others[i], sender, true);
    }
    override_->setVisible(!others.empty());
    override_->set_title(texts::ACCOUNT_OVERRIDE.get());
}

// Sets up the seven action buttons from one table, then gives each its handler. Visibility and
// enabled state come from action_controls, so a change of rules belongs there and not here.
void InstanceDetailsPanel::show_actions(InstancesPage& page, const msg::InstanceView& view,
                                        const bridge::handle::BackendSender& sender) {
    const auto& h = view.handle.as_str();
    auto handle = view.handle;
    auto controls = action_controls(view);
    // Delete is armed only for the instance whose handle is pending. Arming one instance and then
    // opening another shows the plain Delete label there.
    bool armed = page.state().pending_delete == h;
    actions_->set_title(texts::ACTIONS.get());

    struct Entry {
        widgets::Button* button;
        std::string id;
        std::string_view label;
        ActionControls::Control control;
    };
    for (const auto& e : {
             Entry{play_, ids::detail_play(h), common_texts::PLAY.get(), controls.play},
             Entry{kill_, ids::detail_kill(h), common_texts::KILL.get(), controls.kill},
             Entry{resync_, ids::detail_resync(h), texts::RESYNC.get(), controls.resync},
             Entry{hard_resync_, ids::detail_hard_resync(h), texts::HARD_RESYNC.get(),
                   controls.hard_resync},
             Entry{remove_, ids::detail_remove(h), texts::REMOVE.get(), controls.remove},
             Entry{delete_, ids::detail_delete(h),
                   armed ? texts::CONFIRM_DELETE.get() : texts::DELETE.get(), controls.del},
             Entry{update_, ids::detail_update(h), common_texts::UPDATE.get(), controls.update},
         }) {
        widgets::set_id(e.button, e.id);
        e.button->set_label(e.label);
        e.button->setVisible(e.control.shown);
        e.button->setEnabled(e.control.enabled);
    }
    // Red only while it can be clicked.
    delete_->set_danger(controls.del.enabled);
    // The warning goes with the button it explains: a pending delete on a view that hides Delete
    // shows no warning.
    delete_warning_->setVisible(armed && controls.del.shown);
    widgets::set_text(delete_warning_, texts::DELETE_WARNING.get());
    account_hint_->setVisible(view.account_hint.has_value());
    if (view.account_hint) {
        widgets::set_text(account_hint_, text_of(*view.account_hint));
    }

    play_->on_click([sender, handle] { sender.send(rq::Launch{handle, std::nullopt}); });
    kill_->on_click([sender, handle] { sender.send(rq::KillLaunch{handle}); });
    // The last field is the force flag, and it is the only difference between Resync and Hard
    // Resync. Neither states a choice about launching afterwards.
    resync_->on_click([sender, handle] { sender.send(rq::Install{handle, std::nullopt, false}); });
    hard_resync_->on_click([sender, handle] {
        sender.send(rq::Install{handle, std::nullopt, true});
    });
    // Unlike a resync, an update asks for a launch after the install, without force.
    update_->on_click([sender, handle] { sender.send(rq::Install{handle, true, false}); });
    QPointer<InstancesPage> weak(&page);
    // Removing a failed install closes the panel and sends the same request that cancels an
    // install. The request does not need the page, so it is sent even if the page is gone.
    remove_->on_click([weak, sender, handle] {
        if (weak) {
            weak->change([](PageState& s) { s.selected_instance.reset(); });
        }
        sender.send(rq::CancelInstall{handle});
    });
    // Deleting takes two separate clicks: the first arms, a later one confirms.
    delete_->on_click([weak, sender, handle] {
        if (!weak) {
            return;
        }
        auto now = std::chrono::steady_clock::now();
        // The callback captures locals by reference, so it relies on change running it before the
        // handler returns.
        weak->change([&](PageState& s) {
            // Also covers a pending delete of another instance: it is replaced by this one, and
            // the count of clicks starts afresh.
            if (s.pending_delete != handle.as_str()) {
                s.pending_delete = handle.as_str();
                s.pending_delete_at = now;
                return;
            }
            // A double click is one intent, not a confirmation.
            if (now - s.pending_delete_at <
                std::chrono::milliseconds(QApplication::doubleClickInterval())) {
                // The instance stays armed and the stored time is not renewed. With an interval of
                // 400 ms, a click at 0 arms, one at 200 is ignored, and one at 900 deletes, as 900
                // is past 400.
                return;
            }
            // Both fields are cleared together, so the panel closes and no armed state is left
            // behind for this handle.
            s.pending_delete.reset();
            s.selected_instance.reset();
            sender.send(rq::DeleteInstance{handle});
        });
    });
}

// Works out the paths at render time and hands copies to the click handlers, so a click opens the
// folder of the instance that was on screen.
void InstanceDetailsPanel::show_logs(InstancesPage& page, const msg::InstanceView& view) {
    const auto& h = view.handle.as_str();
    auto controls = action_controls(view);
    logs_->set_title(texts::LOGS.get());
    widgets::set_id(open_folder_, ids::open_instance_folder(h));
    widgets::set_id(open_log_, ids::open_logs(h));
    open_folder_->set_label(texts::OPEN_FOLDER.get());
    open_log_->set_label(texts::OPEN_LOG.get());
    open_folder_->setEnabled(controls.open_folder.enabled);
    open_log_->setEnabled(controls.open_logs.enabled);

    const auto& data_dir = page.entities().data_dir;
    // The result may hold an error instead of a path. It is kept as it is and reported only when
    // the user clicks, so rendering alone raises no notification.
    auto folder = instance_folder(data_dir, text_of(view.dir_name));
    auto log = latest_launch_log(data_dir);
    auto opener = page.entities().opener;
    QPointer<InstancesPage> weak(&page);
    open_folder_->on_click([weak, opener, folder] {
        if (!weak || !opener) {
            return;
        }
        // A directory name from outside never leads the opener elsewhere.
        if (!folder) {
            // Both ways to fail, a rejected name and a failed open, end in the same kind of error
            // notification, each with its own message.
            notify_error(*weak, texts::FOLDER_FAILED(folder.error().message()));
        } else if (auto opened = opener->open_path(*folder); !opened) {
            notify_error(*weak, texts::FOLDER_FAILED(opened.error().message()));
        }
    });
    open_log_->on_click([weak, opener, log] {
        if (!weak || !opener) {
            return;
        }
        // The path has no outside part, so unlike the folder it needs no check before it is
        // opened; only the opening itself can fail.
        if (auto opened = opener->open_path(log); !opened) {
            notify_error(*weak, texts::LOG_FAILED(opened.error().message()));
        }
    });
}

}  // namespace frontend::pages::instances
