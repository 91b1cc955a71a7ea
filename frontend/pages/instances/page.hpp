#pragma once

// The instances page: one section per backend and a Local section of
// instance cards, the side panel that may be open beside them (details of one
// instance, backends, accounts or launcher settings) and the dialogs over
// them. It owns every input, flag and selection the main view keeps between
// renders.

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/entity.hpp"
#include "frontend/view.hpp"
#include "frontend/widgets.hpp"

namespace frontend::pages::instances {

namespace msg = bridge::message;

class InstancesPage;

// The window operations the page needs around a game launch.
struct WindowControl {
    std::function<void()> minimize;
    std::function<void()> activate;
};

// The side panel of one selected instance. The page creates it once, shows
// it while an instance is selected and calls `show_instance` at each of its
// renders with fresh copies.
class DetailsPanel : public QWidget {
  public:
    using QWidget::QWidget;
    virtual void show_instance(InstancesPage& page, const msg::InstanceView& view,
                               const std::vector<msg::AccountView>& accounts) = 0;
};

// The create-local-instance dialog, shown over the instance list while
// `show_create_local` is set; `render_dialog` runs at each page render then.
class CreateLocalDialog : public QWidget {
  public:
    using QWidget::QWidget;
    virtual void render_dialog(InstancesPage& page) = 0;
};

// Builders of the panels that other parts of the window provide; an empty
// builder gets a plain stand-in.
struct Extensions {
    std::function<DetailsPanel*(InstancesPage& page, QWidget* parent)> details_panel;
    std::function<CreateLocalDialog*(InstancesPage& page, QWidget* parent)> create_local_dialog;
};

// The panels the window is built with (pages/instances/extensions.cpp).
Extensions panel_extensions();

struct PageState {
    std::optional<std::string> selected_instance;  // handle text
    std::optional<std::string> pending_delete;
    std::set<std::string> minimized_for;
    // Every instance the page has drawn, and those that were already running
    // when first drawn: games a quit left running, taken back at this start.
    // Such a game neither hides the window nor brings it back.
    std::set<std::string> seen_instances;
    std::set<std::string> taken_back;
    std::optional<std::string> java_path_synced_for;
    std::optional<msg::SharedText> java_path_synced_value;
    bool show_launcher_settings = false;
    bool show_backends = false;
    bool show_accounts = false;
    bool show_advanced_accounts = false;
    bool show_create_local = false;
    bool delete_all_armed = false;
    bool show_snapshots = false;
    bool game_versions_dirty = false;
    bool loader_versions_dirty = false;
    std::uint8_t local_loader = 0;
    // When the armed confirmation was armed; a second click sooner than the
    // double-click interval does not confirm.
    std::chrono::steady_clock::time_point delete_all_armed_at{};
    // When Delete of `pending_delete` was armed, for the same rule.
    std::chrono::steady_clock::time_point pending_delete_at{};
};

// The page's text inputs; they live as long as the page and keep what the
// user typed while their panel is closed.
struct PageInputs {
    widgets::TextInput* backend_url;
    widgets::TextInput* offline_nickname;
    widgets::TextInput* telegram_base_url;
    widgets::TextInput* elyby_client_id;
    widgets::TextInput* elyby_client_secret;
    widgets::TextInput* elyby_launcher_name;
    widgets::TextInput* memory;
    widgets::TextInput* jvm_options;
    widgets::TextInput* local_name;
    widgets::TextInput* java_path;
};

class Sections;
class AccountsPanel;
class BackendsPanel;
class LauncherSettingsPanel;
class AuthModal;
class AdvancedAccountsModal;

class InstancesPage final : public QWidget, public view::View {
  public:
    InstancesPage(entity::DataEntities entities, WindowControl window, Extensions extensions,
                  QWidget* parent);
    ~InstancesPage() override;

    const entity::DataEntities& entities() const { return e_; }
    entity::DataEntities& entities() { return e_; }
    const PageInputs& inputs() const { return inputs_; }
    const PageState& state() const { return state_; }
    Sections& sections() const { return *sections_; }

    // Changes page fields and renders again in the next turn.
    void change(const std::function<void(PageState&)>& f);
    // The page fields for a panel that consumes them while the page renders
    // it (the create dialog's refill flags); no render follows.
    PageState& state_in_render() { return state_; }

    // Opens the details of `handle`, or closes them when they are open for
    // it; copies its configured Java path into the Java path input.
    void toggle_details(const std::string& handle);
    // The command bar's three panel buttons.
    void toggle_launcher_settings();
    void toggle_backends();
    void toggle_accounts();
    // The Add local button: opens the create dialog and asks for versions.
    void open_create_local();

    void render() override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Follows the list area: it changes size without the page when a side
    // panel opens or closes.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void sync_java_path();
    bool refresh_tasks(const std::string& handle);
    void apply_java_resolution(const std::string& handle);
    void follow_launches(const std::vector<msg::InstanceView>& instances, bool hide_after_launch);
    void place_overlays();
    void set_placeholders();

    entity::DataEntities e_;
    WindowControl window_;
    Extensions extensions_;
    PageState state_;
    PageInputs inputs_{};
    std::vector<model::Subscription> subscriptions_;

    QWidget* list_area_ = nullptr;
    Sections* sections_ = nullptr;
    QWidget* side_ = nullptr;
    DetailsPanel* details_ = nullptr;
    BackendsPanel* backends_panel_ = nullptr;
    AccountsPanel* accounts_panel_ = nullptr;
    LauncherSettingsPanel* settings_panel_ = nullptr;
    CreateLocalDialog* create_local_ = nullptr;
    AuthModal* auth_modal_ = nullptr;
    AdvancedAccountsModal* advanced_modal_ = nullptr;
};

}  // namespace frontend::pages::instances
