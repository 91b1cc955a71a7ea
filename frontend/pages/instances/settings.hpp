#pragma once

// The launcher settings panel: hide after launch, hide usernames, the
// language, the data directory and deleting all launcher data.

#include "frontend/pages/instances/panel.hpp"

namespace frontend::pages::instances {

class InstancesPage;

class LauncherSettingsPanel final : public SidePanel {
  public:
    LauncherSettingsPanel(InstancesPage& page, QWidget* parent);
    void render(InstancesPage& page);

  private:
    struct SettingRow {
        QLabel* title;
        QLabel* description;
    };
    SettingRow add_row(QWidget* control);

    SettingRow hide_after_;
    SettingRow hide_names_;
    SettingRow language_;
    widgets::Button* hide_after_button_;
    widgets::Button* hide_names_button_;
    widgets::Button* english_;
    widgets::Button* russian_;
    widgets::Button* open_dir_;
    QLabel* delete_title_;
    QLabel* delete_text_;
    widgets::Button* delete_;
    QLabel* footer_;
};

}  // namespace frontend::pages::instances
