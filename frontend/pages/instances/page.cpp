/*
 * Builds the instances page and keeps it in step with the backend data. Entity events and clicks
 * alter PageState or mark the page dirty, and render() then redraws the card list, at most one
 * side panel and the overlays from the newest entity data. State changes made by clicks go through
 * change(), which also withdraws an armed delete when the selection moves. Two paths work outside
 * the full render: task progress goes straight to one card, and the Java path field is rewritten
 * only when its source changes, so typed text survives unrelated updates.
 */
#include "frontend/pages/instances/page.hpp"

#include <QBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>

#include "frontend/component/progress.hpp"
#include "frontend/ids.hpp"
#include "frontend/pages/instances/accounts.hpp"
#include "frontend/pages/instances/auth.hpp"
#include "frontend/pages/instances/backends.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/instances/create_local.hpp"
#include "frontend/pages/instances/sections.hpp"
#include "frontend/pages/instances/settings.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Text;
namespace rq = msg::request;
using namespace entity;

namespace texts {
constexpr Text OFFLINE_NICKNAME{"Offline nickname", "Офлайн-ник"};
constexpr Text TELEGRAM_URL{"Telegram auth base URL", "Базовый URL авторизации Telegram"};
constexpr Text CLIENT_ID{"Client ID", "Client ID"};
constexpr Text CLIENT_SECRET{"Client secret", "Client secret"};
constexpr Text LAUNCHER_NAME{"Launcher name", "Имя лаунчера"};
constexpr Text MEMORY{"Memory MiB", "Память (МиБ)"};
constexpr Text JVM_OPTIONS{"Extra JVM options", "Дополнительные опции JVM"};
constexpr Text JAVA_PATH{"(auto-detect)", "(автоопределение)"};
constexpr Text LOCAL_NAME{"My Instance", "Мой инстанс"};
constexpr Text STATUS{"Status", "Статус"};
}  // namespace texts

// Used as the placeholder of the backend URL field; it is the same in both languages, so it is no
// Text pair.
constexpr std::string_view BACKEND_URL_EXAMPLE = "https://example.com/data/instance_manifest.json";

// Linear search by handle. The result points into the given list, so it must not be kept once that
// list changes; null means that the instance is gone.
const msg::InstanceView* find_instance(const std::vector<msg::InstanceView>& list,
                                       const std::string& handle) {
    for (const auto& v : list) {
        if (v.handle.as_str() == handle) {
            return &v;
        }
    }
    return nullptr;
}

// Compares by content, not by pointer. A null text equals an empty one, but an absent value
// differs from both: nullopt against "" is false, null against "" is true.
bool same_path(const std::optional<msg::SharedText>& a, const std::optional<msg::SharedText>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    if (!a) {
        return true;
    }
    return (*a ? **a : std::string()) == (*b ? **b : std::string());
}

// Stands in for the details panel until the full one is plugged in: the
// title, the status and the progress of the selected instance.
class BasicDetailsPanel final : public DetailsPanel {
  public:
    // Builds the widgets once; show_instance() only refills them, so it can run on every progress
    // update.
    explicit BasicDetailsPanel(QWidget* parent) : DetailsPanel(parent) {
        setFixedWidth(theme::rem(24));
        auto* layout = widgets::column(this, theme::rem(1), theme::rem(1));
        auto* header = new QHBoxLayout;
        auto* names = new QVBoxLayout;
        title_ = widgets::label(this, {theme::rem(1.25), 600, theme::palette().foreground});
        subtitle_ = widgets::label(this, {theme::rem(0.875), 400, theme::palette().muted_text});
        names->addWidget(title_);
        names->addWidget(subtitle_);
        header->addLayout(names, 1);
        close_ = new widgets::Button(this);
        widgets::set_id(close_, "close-instance-details");
        header->addWidget(close_, 0, Qt::AlignTop);
        layout->addLayout(header);
        status_ = new DetailSection(this);
        status_text_ = widgets::label(status_, widgets::body());
        status_->body()->addWidget(status_text_);
        rows_ = new component::TaskProgressRows(status_);
        status_->body()->addWidget(rows_);
        layout->addWidget(status_);
        layout->addStretch(1);
        setAutoFillBackground(true);
    }

    void show_instance(InstancesPage& page, const msg::InstanceView& view,
                       const std::vector<msg::AccountView>&) override {
        widgets::set_text(title_, view.display_name ? *view.display_name : std::string());
        widgets::set_text(subtitle_, view.dir_name ? *view.dir_name : std::string());
        close_->set_label(common_texts::CLOSE.get());
        // The click handler may outlive the page, so it holds a QPointer, which turns null when
        // the page is destroyed.
        QPointer<InstancesPage> weak(&page);
        close_->on_click([weak] {
            if (weak) {
                weak->change([](PageState& s) { s.selected_instance.reset(); });
            }
        });
        status_->set_title(texts::STATUS.get());
        widgets::set_text(status_text_, component::status_label(view));
        const auto* tasks = component::busy_tasks(view.status);
        // busy_tasks() gives null when there is no task list to show; the rows are then emptied as
        // well as hidden, so old progress does not linger.
        rows_->set_tasks(tasks != nullptr ? *tasks : msg::SharedList<msg::InstanceTaskView>{});
        rows_->setVisible(tasks != nullptr);
    }

  private:
    QLabel* title_;
    QLabel* subtitle_;
    widgets::Button* close_;
    DetailSection* status_;
    QLabel* status_text_;
    component::TaskProgressRows* rows_;
};

}  // namespace

// The order of construction matters: the inputs come before set_placeholders(), which dereferences
// each of them, and the side panels before the loop that adds and hides them. The first render is
// only requested, at the very end, when all the widgets it touches exist.
InstancesPage::InstancesPage(entity::DataEntities entities, WindowControl window,
                             Extensions extensions, QWidget* parent)
    : QWidget(parent),
      e_(std::move(entities)),
      window_(std::move(window)),
      extensions_(std::move(extensions)) {
    // Each input is a child of the page, which therefore owns it, and starts hidden so that it
    // does not appear loose in the page's corner.
    auto input = [this] {
        auto* in = new widgets::TextInput(this);
        in->hide();
        return in;
    };
    inputs_.backend_url = input();
    inputs_.offline_nickname = input();
    inputs_.telegram_base_url = input();
    inputs_.elyby_client_id = input();
    inputs_.elyby_client_secret = input();
    inputs_.elyby_client_secret->setEchoMode(QLineEdit::Password);
    inputs_.elyby_launcher_name = input();
    inputs_.memory = input();
    inputs_.jvm_options = input();
    inputs_.local_name = input();
    inputs_.java_path = input();
    set_placeholders();

    // Takes the event as a generic parameter, so one lambda serves subscriptions to different
    // event types. It captures the page, hence the subscriptions are kept in a member.
    auto rerender = [this](const auto&) { mark_dirty(); };
    subscriptions_.push_back(e_.backends.subscribe<BackendsUpdatedEvent>(rerender));
    subscriptions_.push_back(e_.accounts.subscribe<AccountsUpdatedEvent>(rerender));
    subscriptions_.push_back(
        e_.launcher_settings.subscribe<LauncherSettingsUpdatedEvent>(rerender));
    subscriptions_.push_back(e_.auth.subscribe<AuthSessionUpdatedEvent>(rerender));
    subscriptions_.push_back(
        e_.instances.subscribe<InstancesUpdatedEvent>([this](const InstancesUpdatedEvent& event) {
            // Must come before the early return below, or a changed Java path could be missed when
            // the event also names an instance in tasks_of.
            sync_java_path();
            // The short path is taken only while no render is pending; a pending one redraws the
            // card anyway.
            if (event.tasks_of && !dirty() && refresh_tasks(*event.tasks_of)) {
                return;
            }
            mark_dirty();
        }));
    subscriptions_.push_back(e_.local_create.subscribe<LocalCreateVersionsUpdatedEvent>(
        [this](const LocalCreateVersionsUpdatedEvent&) {
            // Set before the page is marked dirty, so that the next render already finds the flag.
            state_.game_versions_dirty = true;
            mark_dirty();
        }));
    subscriptions_.push_back(e_.local_create.subscribe<LoaderVersionsUpdatedEvent>(
        [this](const LoaderVersionsUpdatedEvent&) {
            state_.loader_versions_dirty = true;
            mark_dirty();
        }));
    subscriptions_.push_back(e_.java_resolve.subscribe<JavaResolvedEvent>(
        [this](const JavaResolvedEvent& event) { apply_java_resolution(event.handle); }));

    auto* row = widgets::row(this, 0, 0);
    list_area_ = new QWidget(this);
    widgets::set_id(list_area_, ids::INSTANCE_LIST);
    auto* list_layout = widgets::column(list_area_, 0, 0);
    auto* scroll = new QScrollArea(list_area_);
    // Lets the holder follow the width of the viewport, which matters because the horizontal
    // scroll bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);  // a Tab stop that would show nothing
    auto* holder = new widgets::ScrollContent(scroll);
    auto* holder_layout = widgets::column(holder, theme::rem(1), 0);
    sections_ = new Sections(holder);
    holder_layout->addWidget(sections_);
    scroll->setWidget(holder);
    list_layout->addWidget(scroll);
    row->addWidget(list_area_, 1);

    side_ = new QWidget(this);
    auto* side_layout = widgets::column(side_, 0, 0);
    // Without a factory the basic panel is used, so details_ is set either way. A factory must
    // return a real panel, since the loop below uses it unchecked.
    details_ = extensions_.details_panel ? extensions_.details_panel(*this, side_)
                                         : new BasicDetailsPanel(side_);
    backends_panel_ = new BackendsPanel(*this, side_);
    accounts_panel_ = new AccountsPanel(*this, side_);
    settings_panel_ = new LauncherSettingsPanel(*this, side_);
    // The element type is spelled out because the pointers have different classes, from which no
    // common type would be deduced.
    for (QWidget* panel : std::initializer_list<QWidget*>{details_, backends_panel_,
                                                          accounts_panel_, settings_panel_}) {
        side_layout->addWidget(panel);
        panel->hide();
    }
    row->addWidget(side_);
    side_->hide();

    // This extension is optional: without it create_local_ stays null, which render() and
    // place_overlays() check for.
    if (extensions_.create_local_dialog) {
        create_local_ = extensions_.create_local_dialog(*this, list_area_);
        widgets::set_id(create_local_, ids::CREATE_LOCAL_DIALOG);
        create_local_->hide();
    }
    auth_modal_ = new AuthModal(*this, this);
    auth_modal_->hide();
    advanced_modal_ = new AdvancedAccountsModal(*this, this);
    advanced_modal_->hide();
    // The list area can change size while the page does not, for example when the side column
    // appears, so resizeEvent() alone would leave the create dialog with old bounds.
    list_area_->installEventFilter(this);
    mark_dirty();
}

InstancesPage::~InstancesPage() = default;

// Called from the constructor and again by each render, so the placeholders follow whatever get()
// returns at that moment. It leaves the entered text alone.
void InstancesPage::set_placeholders() {
    inputs_.backend_url->set_placeholder(BACKEND_URL_EXAMPLE);
    inputs_.offline_nickname->set_placeholder(texts::OFFLINE_NICKNAME.get());
    inputs_.telegram_base_url->set_placeholder(texts::TELEGRAM_URL.get());
    inputs_.elyby_client_id->set_placeholder(texts::CLIENT_ID.get());
    inputs_.elyby_client_secret->set_placeholder(texts::CLIENT_SECRET.get());
    inputs_.elyby_launcher_name->set_placeholder(texts::LAUNCHER_NAME.get());
    inputs_.memory->set_placeholder(texts::MEMORY.get());
    inputs_.jvm_options->set_placeholder(texts::JVM_OPTIONS.get());
    inputs_.java_path->set_placeholder(texts::JAVA_PATH.get());
    inputs_.local_name->set_placeholder(texts::LOCAL_NAME.get());
}

void InstancesPage::change(const std::function<void(PageState&)>& f) {
    // A copy, not a reference: f may overwrite the selection, and the comparison below needs the
    // earlier value.
    auto selected = state_.selected_instance;
    f(state_);
    if (state_.selected_instance != selected) {
        // An armed delete belongs to the instance it was armed for.
        state_.pending_delete.reset();
    }
    mark_dirty();
}

// Selects the instance, or closes its details if it is already selected. The other panels' flags
// are cleared in both cases, so closing the details leaves the side column empty.
void InstancesPage::toggle_details(const std::string& handle) {
    change([&](PageState& s) {
        s.show_launcher_settings = false;
        s.show_backends = false;
        s.show_accounts = false;
        if (s.selected_instance == handle) {
            s.selected_instance.reset();
        } else {
            s.selected_instance = handle;
        }
        // Records the field as already synchronised with this selection. Otherwise the next
        // sync_java_path() would see a new target and overwrite what the user has typed since.
        s.java_path_synced_for = s.selected_instance;
        s.java_path_synced_value.reset();
        if (s.selected_instance) {
            if (const auto* v = find_instance(e_.instances.read().instances, handle)) {
                s.java_path_synced_value = v->java_path;
            }
        }
        const auto& path = s.java_path_synced_value;
        // Runs on closing too, where the path is absent and the field is cleared.
        inputs_.java_path->set_text(path && *path ? **path : std::string());
    });
}

void InstancesPage::toggle_launcher_settings() {
    change([](PageState& s) {
        // The selection has to go, because render() prefers a selected instance to the panel flags
        // and would keep showing the details.
        s.selected_instance.reset();
        s.show_launcher_settings = !s.show_launcher_settings;
        s.show_backends = false;
        s.show_accounts = false;
    });
}

void InstancesPage::toggle_backends() {
    change([](PageState& s) {
        s.selected_instance.reset();
        s.show_backends = !s.show_backends;
        s.show_launcher_settings = false;
        s.show_accounts = false;
    });
}

void InstancesPage::toggle_accounts() {
    change([](PageState& s) {
        s.selected_instance.reset();
        // The advanced dialog is shown by its own flag, independently of the panel, so closing the
        // accounts panel has to clear that flag too.
        if (s.show_accounts) {
            s.show_advanced_accounts = false;
        }
        s.show_accounts = !s.show_accounts;
        s.show_launcher_settings = false;
        s.show_backends = false;
    });
}

void InstancesPage::open_create_local() {
    change([](PageState& s) {
        s.show_create_local = true;
        s.show_snapshots = false;
    });
    // The dialog does not wait for the versions: it is opened first, and the page is rendered
    // again when LocalCreateVersionsUpdatedEvent arrives.
    request_game_versions(*this);
}

// Rewrites the Java path field only if the selection or the stored path differs from what was last
// written. With "/a" stored and "/b" being typed, an update that still carries "/a" leaves "/b" in
// place; one that carries "/c" replaces it. If the selected instance is gone, its path counts as
// absent.
void InstancesPage::sync_java_path() {
    const auto& target = state_.selected_instance;
    std::optional<msg::SharedText> path;
    if (target) {
        if (const auto* v = find_instance(e_.instances.read().instances, *target)) {
            path = v->java_path;
        }
    }
    auto write = [&] {
        state_.java_path_synced_value = path;
        inputs_.java_path->set_text(path && *path ? **path : std::string());
    };
    if (target != state_.java_path_synced_for) {
        state_.java_path_synced_for = target;
        write();
    } else if (!same_path(path, state_.java_path_synced_value)) {
        write();
    }
}

// A result for an instance that is no longer selected is dropped, since the single field now
// belongs to another one. Any state other than Found clears the field. The synced value stays
// untouched, so the found path remains until the stored path or the selection changes.
void InstancesPage::apply_java_resolution(const std::string& handle) {
    if (!state_.selected_instance || *state_.selected_instance != handle) {
        return;
    }
    auto state = e_.java_resolve.read().state(handle);
    const auto* found = state ? std::get_if<JavaResolveState::Found>(&state->value) : nullptr;
    inputs_.java_path->set_text(found != nullptr ? found->path : std::string());
}

// Minimizes the window once per game run and brings it back when that run ends. Example: a game
// already running at first sight enters taken_back and does not minimize. Once it stops, it leaves
// that set; its next run enters minimized_for and minimizes the window, and later renders find the
// entry and do nothing. When that run stops, the entry is erased and the window activated.
void InstancesPage::follow_launches(const std::vector<msg::InstanceView>& instances,
                                    bool hide_after_launch) {
    auto active = [&](const std::string& handle) {
        const auto* v = find_instance(instances, handle);
        return v != nullptr && (v->status.is<msg::InstanceLiveStatus::Launching>() ||
                                v->status.is<msg::InstanceLiveStatus::Running>());
    };
    // Decided by the first sight of the game alone, so that it holds
    // whether the settings arrive before the first snapshot or after it.
    for (const auto& v : instances) {
        // insert() reports true only for a new handle, so an instance seen idle first never gets
        // in here later, however often it runs.
        if (state_.seen_instances.insert(v.handle.as_str()).second &&
            v.status.is<msg::InstanceLiveStatus::Running>()) {
            state_.taken_back.insert(v.handle.as_str());
        }
    }
    std::erase_if(state_.taken_back, [&](const std::string& handle) { return !active(handle); });
    if (hide_after_launch) {
        for (const auto& v : instances) {
            if (v.status.is<msg::InstanceLiveStatus::Running>() &&
                !state_.taken_back.contains(v.handle.as_str())) {
                // The handle is recorded even when no minimize callback is set, because the
                // insertion is evaluated first.
                if (state_.minimized_for.insert(v.handle.as_str()).second && window_.minimize) {
                    window_.minimize();
                }
                // Only the first eligible running instance in list order is considered, so one
                // call minimizes at most once.
                break;
            }
        }
    }
    // Stands outside the check of the setting: if hiding is turned off during a game, the window
    // still returns when the game ends.
    auto removed = std::erase_if(state_.minimized_for,
                                 [&](const std::string& handle) { return !active(handle); });
    if (removed > 0 && window_.activate) {
        window_.activate();
    }
}

bool InstancesPage::refresh_tasks(const std::string& handle) {
    // Progress arrives many times a second: only the instance's card (and
    // its details, when open) are told, the page is not rebuilt.
    const auto* view = find_instance(e_.instances.read().instances, handle);
    // An unknown handle has no card to update, so the event counts as handled and causes no full
    // render.
    if (view == nullptr) {
        return true;
    }
    sections_->update_card(*view, e_.launcher_settings.read().hide_usernames_in_cards, *this);
    // The visibility check skips details that are selected but not on screen yet; the render that
    // shows them fills them in.
    if (state_.selected_instance == handle && details_->isVisible()) {
        details_->show_instance(*this, *view, e_.accounts.read().accounts);
    }
    return true;
}

// Chooses the side panel by priority: the selected instance, then backends, accounts and launcher
// settings. Only the chosen panel is refreshed.
void InstancesPage::render() {
    const auto& instances = e_.instances.read().instances;
    const auto& backends = e_.backends.read().backends;
    const auto& settings = e_.launcher_settings.read();
    set_placeholders();
    follow_launches(instances, settings.hide_window_after_launch);

    const msg::InstanceView* selected = nullptr;
    if (state_.selected_instance) {
        selected = find_instance(instances, *state_.selected_instance);
        if (selected == nullptr) {
            // The selected instance has vanished. The state is edited directly, as change() would
            // mark the page dirty again from within its own render; pending_delete must therefore
            // be cleared by hand.
            state_.selected_instance.reset();
            state_.pending_delete.reset();
        }
    }
    auto names = backend_display_names(backends);
    sections_->render(*this, instances, backends, names, settings.hide_usernames_in_cards);

    QWidget* panel = nullptr;
    if (selected != nullptr) {
        panel = details_;
        details_->show_instance(*this, *selected, e_.accounts.read().accounts);
    } else if (state_.show_backends) {
        panel = backends_panel_;
        backends_panel_->render(*this, names);
    } else if (state_.show_accounts) {
        panel = accounts_panel_;
        accounts_panel_->render(*this);
    } else if (state_.show_launcher_settings) {
        panel = settings_panel_;
        settings_panel_->render(*this);
    }
    if (panel != settings_panel_) {
        // Closing the panel in any way withdraws a first click on Delete.
        state_.delete_all_armed = false;
    }
    // The other panels are hidden before the chosen one is shown, so two never share the side
    // column.
    for (QWidget* p : std::initializer_list<QWidget*>{details_, backends_panel_, accounts_panel_,
                                                      settings_panel_}) {
        if (p != panel) {
            p->hide();
        }
    }
    if (panel != nullptr) {
        panel->show();
    }
    side_->setVisible(panel != nullptr);

    if (create_local_ != nullptr) {
        create_local_->setVisible(state_.show_create_local);
        if (state_.show_create_local) {
            create_local_->render_dialog(*this);
        }
    }
    // The modal decides for itself: its render() returns whether it has anything to show.
    auth_modal_->setVisible(auth_modal_->render(*this));
    if (state_.show_advanced_accounts) {
        advanced_modal_->render(*this);
    }
    advanced_modal_->setVisible(state_.show_advanced_accounts);
    // Comes last, so that overlays shown in this pass get their bounds and stacking at once.
    place_overlays();
}

// The create dialog covers only the list area and is raised among that area's children; the two
// modals cover the whole page. The advanced modal is raised last and so lies on top.
void InstancesPage::place_overlays() {
    if (create_local_ != nullptr) {
        create_local_->setGeometry(list_area_->rect());
        create_local_->raise();
    }
    auth_modal_->setGeometry(rect());
    advanced_modal_->setGeometry(rect());
    auth_modal_->raise();
    advanced_modal_->raise();
}

void InstancesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_overlays();
}

bool InstancesPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_area_ && event->type() == QEvent::Resize) {
        place_overlays();
    }
    // The resize is only observed; the event is passed on so that the list area still handles it.
    return QWidget::eventFilter(watched, event);
}

}  // namespace frontend::pages::instances
