#include "frontend/pages/instances/page.hpp"

namespace frontend::pages::instances {

// The details panel and the create-local dialog plug in here; until then the
// page shows its own plain details panel and no create dialog.
Extensions panel_extensions() {
    return {};
}

}  // namespace frontend::pages::instances
