/*
 * Supplies the instances page with two factories, one for the full details panel and one for the
 * dialog that creates a local instance, each called with the page and a parent widget.
 */
#include "frontend/file_chooser.hpp"
#include "frontend/pages/instances/create_local.hpp"
#include "frontend/pages/instances/details.hpp"
#include "frontend/pages/instances/page.hpp"

namespace frontend::pages::instances {

Extensions panel_extensions() {
    return {
        [](InstancesPage& page, QWidget* parent) -> DetailsPanel* {
            return new InstanceDetailsPanel(page, file_chooser::system_file_chooser(), parent);
        },
        [](InstancesPage& page, QWidget* parent) -> CreateLocalDialog* {
            return new CreateLocalModal(page, parent);
        },
    };
}

}  // namespace frontend::pages::instances
