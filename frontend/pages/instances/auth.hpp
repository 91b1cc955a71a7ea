#pragma once

// The sign-in prompt: why a sign-in runs, the link and code to continue in
// the browser, the link's QR code, and Open link and Cancel.

#include "frontend/pages/instances/panel.hpp"

namespace frontend::pages::instances {

class InstancesPage;

class AuthModal final : public Modal {
  public:
    AuthModal(InstancesPage& page, QWidget* parent);
    // Returns whether a prompt is shown.
    bool render(InstancesPage& page);

  private:
    QLabel* title_;
    QLabel* context_;
    QLabel* instruction_;
    QLabel* code_;
    QWidget* qr_box_;
    QLabel* qr_;
    widgets::Button* open_;
    widgets::Button* cancel_;
};

}  // namespace frontend::pages::instances
