#pragma once

// The sign-in prompt: why a sign-in runs, the link and code to continue in
// the browser, the link's QR code, and Open link and Cancel.

#include <QFontMetrics>
#include <QString>
#include <vector>

#include "frontend/pages/instances/panel.hpp"

namespace frontend::pages::instances {

class InstancesPage;

// The lines of `text` at `width`: words wrap at spaces, a link (from
// "http://" or "https://") only after "/", "?", "&", "=" or "#" past its
// scheme, and starts a new line when it does not fit after the words before
// it. A piece wider than a whole line is cut where it must be.
std::vector<QString> wrap_with_links(const QString& text, const QFontMetrics& metrics, int width);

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
