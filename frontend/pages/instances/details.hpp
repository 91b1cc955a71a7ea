#pragma once

// The details panel of the selected instance: its title, status with
// progress or failure, optional mod sets, the account it launches with, the
// runtime settings, the actions that start, stop, resynchronise or delete
// it, and the buttons that open its folder and the latest launch log. It
// keeps nothing between renders: every render shows the newest view.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/file_chooser.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/panel.hpp"
#include "utils/files/paths.hpp"

namespace frontend::component {
class TaskProgressRows;
}

namespace frontend::pages::instances {

class RuntimeSection;
class AccountRow;

// Installing, launching or running.
bool is_busy(const msg::InstanceLiveStatus& status);

// Which of the Actions and Logs controls are shown and enabled.
struct ActionControls {
    struct Control {
        bool shown = true;
        bool enabled = true;
        bool operator==(const Control&) const = default;
    };
    Control play, kill, resync, hard_resync, remove, del, update, open_folder, open_logs;
    bool operator==(const ActionControls&) const = default;
};
ActionControls action_controls(const msg::InstanceView& view);

// Whether an account row shows the instance's current choice. Without a
// stored choice, the selection row of the account the backend would use.
bool account_row_chosen(const msg::InstanceView& view, const msg::AccountView& account,
                        bool override_row);

// <data directory>/instances/<dir_name>; a directory name that is not one
// plain component is refused.
std::expected<std::filesystem::path, utils::paths::UnsafePathError> instance_folder(
    const std::filesystem::path& data_dir, std::string_view dir_name);
// <data directory>/logs/latest_minecraft_launch.log
std::filesystem::path latest_launch_log(const std::filesystem::path& data_dir);

class InstanceDetailsPanel final : public DetailsPanel {
  public:
    InstanceDetailsPanel(InstancesPage& page, std::shared_ptr<file_chooser::FileChooser> chooser,
                         QWidget* parent);
    ~InstanceDetailsPanel() override;
    void show_instance(InstancesPage& page, const msg::InstanceView& view,
                       const std::vector<msg::AccountView>& accounts) override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void show_status(const msg::InstanceView& view);
    void show_optional_mods(const msg::InstanceView& view,
                            const bridge::handle::BackendSender& sender);
    void show_accounts(InstancesPage& page, const msg::InstanceView& view,
                       const std::vector<msg::AccountView>& accounts,
                       const bridge::handle::BackendSender& sender);
    void show_actions(InstancesPage& page, const msg::InstanceView& view,
                      const bridge::handle::BackendSender& sender);
    void show_logs(InstancesPage& page, const msg::InstanceView& view);

    model::Subscription java_observer_;
    QScrollArea* scroll_;
    // The handle of the instance shown last.
    std::string shown_handle_;
    widgets::ElidingLabel* title_;
    widgets::ElidingLabel* subtitle_;
    widgets::Button* close_;

    DetailSection* status_;
    QLabel* status_text_;
    widgets::Box* failure_box_;
    QLabel* failure_label_;
    QLabel* failure_text_;
    component::TaskProgressRows* rows_;

    DetailSection* mods_;
    QLabel* mods_text_;
    QVBoxLayout* mod_list_;
    std::vector<widgets::CheckBox*> mod_boxes_;

    DetailSection* account_;
    QLabel* account_line_;
    widgets::Button* add_offline_;
    QVBoxLayout* select_list_;
    std::vector<AccountRow*> select_rows_;
    widgets::Button* add_required_;
    DetailSection* override_;
    QVBoxLayout* override_list_;
    std::vector<AccountRow*> override_rows_;

    DetailSection* runtime_box_;
    RuntimeSection* runtime_;

    DetailSection* actions_;
    widgets::Button* play_;
    widgets::Button* kill_;
    widgets::Button* resync_;
    widgets::Button* hard_resync_;
    widgets::Button* remove_;
    widgets::Button* delete_;
    QLabel* delete_warning_;
    QLabel* account_hint_;
    widgets::Button* update_;

    DetailSection* logs_;
    widgets::Button* open_folder_;
    widgets::Button* open_log_;
};

}  // namespace frontend::pages::instances
