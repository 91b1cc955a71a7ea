#pragma once

// The accounts panel (saved accounts, Microsoft and offline add) and the
// advanced accounts dialog (Telegram and Ely.by).

#include <string>

#include "bridge/message.hpp"
#include "frontend/pages/instances/panel.hpp"

namespace frontend::pages::instances {

class InstancesPage;

// "Microsoft", "Telegram (URL)", "Ely.by", "Offline"/"Офлайн". The Telegram
// URL is shown without user name, password and query.
std::string provider_label(const auth::providers::AuthProviderConfig& provider);

class AccountsPanel final : public SidePanel {
  public:
    AccountsPanel(InstancesPage& page, QWidget* parent);
    void render(InstancesPage& page);

  private:
    DetailSection* list_;
    DetailSection* add_;
    QWidget* rows_;
    QLabel* empty_;
    widgets::Button* add_microsoft_;
    widgets::Button* add_offline_;
    widgets::Button* advanced_;
};

class AdvancedAccountsModal final : public Modal {
  public:
    AdvancedAccountsModal(InstancesPage& page, QWidget* parent);
    void render(InstancesPage& page);

  private:
    QLabel* title_;
    widgets::Button* close_;
    DetailSection* telegram_;
    DetailSection* elyby_;
    widgets::Button* add_telegram_;
    widgets::Button* add_elyby_;
    QLabel* telegram_hint_;
};

}  // namespace frontend::pages::instances
