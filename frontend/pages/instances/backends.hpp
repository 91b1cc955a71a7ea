#pragma once

// The backends panel: add a manifest URL, see every known backend with its
// fetch state and origin, remove configured ones.

#include <map>
#include <optional>
#include <string>

#include "bridge/message.hpp"
#include "frontend/pages/instances/panel.hpp"
#include "utils/net/url.hpp"

namespace frontend::pages::instances {

class InstancesPage;

// The typed text as a backend URL: trimmed, absolute, http or https, and
// without a user name or password. None otherwise.
std::optional<utils::url::Url> backend_url_from_input(std::string_view text);

class BackendsPanel final : public SidePanel {
  public:
    BackendsPanel(InstancesPage& page, QWidget* parent);
    void render(InstancesPage& page, const std::map<std::string, std::string>& names);

  private:
    DetailSection* add_;
    DetailSection* list_;
    widgets::Button* add_button_;
    QLabel* hint_;
    QLabel* empty_;
    QWidget* rows_;
};

}  // namespace frontend::pages::instances
