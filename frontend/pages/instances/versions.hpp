#pragma once

// The game and loader version selects of the create-local dialog: how each
// is refilled from the local-create view model, which value a refill keeps
// or chooses, and when the page asks the backend for a loader's versions.

#include <optional>
#include <string>
#include <vector>

#include "frontend/entity.hpp"
#include "frontend/select.hpp"

namespace frontend::pages::instances {

namespace msg = bridge::message;
class InstancesPage;

// The game version ids in the order received; entries of type "snapshot"
// only when `show_snapshots`.
std::vector<std::string> game_select_items(const entity::LocalCreateFormState& form,
                                           bool show_snapshots);

// What a refill selects: `current` while it is listed, else `preferred`
// when listed, else the first item; none for an empty list.
std::optional<std::string> refill_choice(const std::vector<std::string>& items,
                                         const std::optional<std::string>& current,
                                         const std::optional<std::string>& preferred);

// False when the model already holds a pending, filled or failed answer for
// exactly this pair; an empty answer is asked for again.
bool loader_versions_wanted(const entity::LocalCreateFormState& form,
                            const std::string& game_version, instance::loader::LoaderKind loader);

// The loader version a creation may carry: the selection, when it is listed
// in the answer for `game_version` and `loader`. A version chosen for
// another game version or loader is never sent.
std::optional<std::string> current_loader_version(const entity::LocalCreateFormState& form,
                                                  const std::optional<std::string>& game_version,
                                                  instance::loader::LoaderKind loader,
                                                  const std::optional<std::string>& selection);

// Asks for the loader versions of (`game_version`, the page's loader) and
// marks the list as loading for that pair; nothing for Vanilla.
void request_loader_versions(InstancesPage& page, const std::string& game_version);

// The two selects; they live as long as the page.
class VersionSelects {
  public:
    VersionSelects(InstancesPage& page, QWidget* parent);

    select::SearchableSelect* game() const { return game_; }
    select::SearchableSelect* loader() const { return loader_; }

    // Refills the game select and asks for the loader versions of its
    // selection when the model has none for that pair.
    void update_minecraft_version_dropdown(InstancesPage& page);
    // Refills the loader select; an empty list clears its selection.
    void update_loader_version_dropdown(InstancesPage& page);
    // Placeholder, search and empty texts in the current language.
    void set_texts();

  private:
    select::SearchableSelect* game_;
    select::SearchableSelect* loader_;
};

}  // namespace frontend::pages::instances
