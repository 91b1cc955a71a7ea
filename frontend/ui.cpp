/*
 * Lays out the launcher's main view: the instances page on top and a command bar with four buttons
 * below it. Three of the buttons toggle parts of the page, while the refresh button sends a
 * request to the backend. The constructor builds and connects the widgets, and `render` then fills
 * in the labels and the refresh state from the shared entities.
 */
#include "frontend/ui.hpp"

#include <QBoxLayout>
#include <QPainter>

#include "frontend/ids.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::ui {

namespace {

using i18n::text::Text;
namespace msg = bridge::message;

namespace texts {
constexpr Text SETTINGS{"Settings", "Настройки"};
constexpr Text BACKENDS{"Configure backends", "Настроить бэкенды"};
constexpr Text ACCOUNTS{"Accounts", "Аккаунты"};
constexpr Text REFRESH{"Refresh", "Обновить"};
constexpr Text REFRESHING{"Refreshing...", "Обновление..."};
}  // namespace texts

// The bar along the window's bottom edge, with a line along its top.
class CommandBar final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // The background goes first, since it would otherwise cover the one-pixel line.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme::palette().background);
        p.fillRect(QRect(0, 0, width(), 1), theme::palette().border);
    }
};

}  // namespace

LauncherUI::LauncherUI(entity::DataEntities entities, pages::instances::WindowControl window,
                       pages::instances::Extensions extensions, QWidget* parent)
    : QWidget(parent), e_(std::move(entities)) {
    // `entities` has been moved from by now, so the body has to use `e_`.
    auto* layout = widgets::column(this, 0, 0);
    page_ = new pages::instances::InstancesPage(e_, std::move(window), std::move(extensions), this);
    page_->setMinimumHeight(0);
    // The stretch of 1 gives the page the spare height; the bar has none.
    layout->addWidget(page_, 1);
    auto* bar = new CommandBar(this);
    auto* row = widgets::row(bar, theme::rem(0.75), theme::rem(0.5));
    // Adds to the row at once, so the order of the calls below is the order of the buttons.
    auto button = [&](std::string_view id) {
        auto* b = new widgets::Button(bar);
        widgets::set_id(b, id);
        row->addWidget(b);
        return b;
    };
    settings_ = button(ids::OPEN_SETTINGS);
    backends_ = button(ids::OPEN_BACKENDS);
    accounts_ = button(ids::OPEN_ACCOUNTS);
    refresh_ = button(ids::REFRESH);
    row->addStretch(1);
    layout->addWidget(bar);

    // The handlers hold a guarded pointer, which turns null when the page is destroyed; a later
    // click then does nothing.
    QPointer<pages::instances::InstancesPage> page(page_);
    settings_->on_click([page] {
        if (page) {
            page->toggle_launcher_settings();
        }
    });
    backends_->on_click([page] {
        if (page) {
            page->toggle_backends();
        }
    });
    accounts_->on_click([page] {
        if (page) {
            page->toggle_accounts();
        }
    });
    // Keeps its own copy of the sender, so it needs neither the page nor `this`.
    refresh_->on_click([sender = e_.backend_sender] { sender.send(msg::request::RefreshAll{}); });
    observe(e_.backends);
    observe(e_.launcher_settings);
    // Has to come after the buttons are made, as `render` uses all four.
    render();
}

void LauncherUI::render() {
    settings_->set_label(texts::SETTINGS.get());
    backends_->set_label(texts::BACKENDS.get());
    accounts_->set_label(texts::ACCOUNTS.get());
    bool loading = false;
    // One loading backend is enough: with two idle and one loading, the button reads
    // "Refreshing..." and is disabled. With no backends it stays enabled.
    for (const auto& b : e_.backends.read().backends) {
        if (b.state.is<msg::FetchState::Loading>()) {
            loading = true;
            break;
        }
    }
    refresh_->set_label(loading ? texts::REFRESHING.get() : texts::REFRESH.get());
    refresh_->setEnabled(!loading);
}

}  // namespace frontend::ui
