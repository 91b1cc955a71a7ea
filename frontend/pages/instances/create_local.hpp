#pragma once

// The create-local-instance dialog: a name with the folder name it will
// get, a game version, a loader and, for Fabric, Forge and NeoForge, a
// loader version. It is drawn over the instance list while the page's
// `show_create_local` is set; the backend reports the new instance through
// its snapshots.

#include <optional>
#include <string>
#include <string_view>

#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/panel.hpp"
#include "frontend/pages/instances/versions.hpp"

namespace frontend::pages::instances {

// What the form holds at one moment.
struct CreateFormInput {
    std::string_view name;  // as typed
    std::optional<std::string> game_version;
    instance::loader::LoaderKind loader = instance::loader::LoaderKind::Vanilla;
    std::optional<std::string> loader_version;  // the loader select's selection
};

// The first reason Create cannot go ahead, in the current language; none
// when it can.
std::optional<std::string> create_local_form_issue(const CreateFormInput& input,
                                                   const entity::LocalCreateFormState& form);

// "vanilla", "fabric", "forge", "neoforge".
std::string_view loader_key(instance::loader::LoaderKind kind);

// Asks for the game versions again and marks the list as loading.
void request_game_versions(InstancesPage& page);

class CreateLocalModal final : public CreateLocalDialog {
  public:
    CreateLocalModal(InstancesPage& page, QWidget* parent);
    void render_dialog(InstancesPage& page) override;
    VersionSelects& selects() { return selects_; }

  private:
    CreateFormInput form_input(const InstancesPage& page, std::string_view name) const;
    void create(InstancesPage& page);

    Modal* modal_;
    QLabel* title_;
    QLabel* name_label_;
    widgets::TextInput* name_;
    QLabel* folder_;
    QLabel* game_label_;
    QLabel* game_error_;
    widgets::Button* reload_;
    QWidget* game_skeleton_;
    widgets::CheckBox* snapshots_;
    QLabel* loader_label_;
    widgets::Button* loader_buttons_[4];
    QWidget* loader_block_;
    QLabel* loader_version_label_;
    QLabel* loader_error_;
    QWidget* loader_skeleton_;
    widgets::Button* cancel_;
    widgets::Button* submit_;
    QLabel* issue_;
    VersionSelects selects_;
};

}  // namespace frontend::pages::instances
