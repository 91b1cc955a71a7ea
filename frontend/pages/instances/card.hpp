#pragma once

// The tile of one instance: who it is, the account it uses, its status or
// progress, the launch-after-install choice and two buttons: the primary
// action its status calls for, and Settings.

#include <QPointer>
#include <optional>
#include <string>

#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"

namespace frontend::pages::instances {

namespace msg = bridge::message;
class InstancesPage;

// What the primary button does.
enum class PrimaryKind {
    None,  // disabled, no handler
    AddAccount,
    Install,  // Install {launch after install, no force}
    CancelInstall,
    Launch,
    RetryCreateLocal,
    KillLaunch,
    PlayAgain,
};

struct PrimaryAction {
    std::string id;
    std::string label;
    bool enabled = true;
    PrimaryKind kind = PrimaryKind::None;
    bool operator==(const PrimaryAction&) const = default;
};

// A card's width, its padding, and the room inside the padding that its
// texts and task rows take.
inline constexpr int CARD_WIDTH = theme::rem(20);
inline constexpr int CARD_PADDING = theme::rem(0.75);
inline constexpr int CARD_INNER_WIDTH = CARD_WIDTH - 2 * CARD_PADDING;

// The instance has no usable account for the provider it requires.
bool needs_account(const msg::InstanceView& view);
PrimaryAction primary_action(const msg::InstanceView& view);

// "Microsoft", "Telegram", "Ely.by" or "Offline"/"Офлайн"; with the override
// suffix when an override is set.
std::string card_provider_text(const msg::InstanceView& view);

// Adds an account of `provider`: an offline one with the nickname typed in
// the page (or "Player"), else a sign-in.
void start_add_required_account(const auth::providers::AuthProviderConfig& provider,
                                const bridge::handle::BackendSender& sender,
                                const widgets::TextInput* offline_nickname_input);

class InstanceCard final : public widgets::Box {
  public:
    // What the card paints, for tests and the benchmark.
    struct Content {
        QString title;
        std::optional<QString> dir_line;
        std::optional<QString> version_line;
        std::optional<QString> account_text;  // none: the line is hidden
        QString provider_text;
        bool progress = false;  // rows instead of the badge
        QString badge_text;
        QColor badge_colour;
        std::vector<std::pair<QString, float>> rows;
        bool operator==(const Content&) const = default;
    };

    explicit InstanceCard(QWidget* parent);
    void set(const msg::InstanceView& view, bool hide_usernames,
             const bridge::handle::BackendSender& sender, QPointer<InstancesPage> page);
    const Content& content() const;
    const std::string& handle() const { return handle_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void set_content(Content content);
    int natural_height() const;
    void place();

    std::string handle_;
    Content content_;
    int content_height_ = 0;
    widgets::CheckBox* launch_after_ = nullptr;  // made for the first view that has the choice
    widgets::Button* primary_;
    widgets::Button* settings_;
};

}  // namespace frontend::pages::instances
