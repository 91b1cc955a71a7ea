/*
 * Lays the update page and the main view over the same area and shows one of them, with
 * notification cards on top. Update and notification events mark the view dirty; `render` then
 * picks the page, rebuilds the cards and calls `place`, which a resize calls on its own.
 */
#include "frontend/root.hpp"

#include <QBoxLayout>
#include <QResizeEvent>

#include "frontend/component/notification.hpp"
#include "frontend/theme.hpp"

namespace frontend::root {

namespace {
constexpr int COLUMN_WIDTH = 360;
}

LauncherRoot::LauncherRoot(entity::DataEntities entities, pages::instances::WindowControl window,
                           pages::instances::Extensions extensions, QWidget* parent)
    : QWidget(parent), update_(entities.update), notifications_(entities.notifications) {
    ui_ = new ui::LauncherUI(entities, std::move(window), std::move(extensions), this);
    update_page_ = new pages::update::UpdatePage(entities, this);
    column_ = new QWidget(this);
    widgets::column(column_, 0, theme::rem(0.5));
    column_->setFixedWidth(COLUMN_WIDTH);
    subscriptions_.push_back(
        update_.subscribe<entity::UpdateStateChangedEvent>([this](const auto&) { mark_dirty(); }));
    subscriptions_.push_back(notifications_.subscribe<entity::NotificationsUpdatedEvent>(
        [this](const auto&) { mark_dirty(); }));
    // Level labels and Dismiss follow the language too.
    observe(entities.launcher_settings);
    setAutoFillBackground(true);
    // The first render comes once all three children exist, since `render` uses each of them.
    render();
}

void LauncherRoot::render() {
    bool updating = update_.read().state.has_value();
    update_page_->setVisible(updating);
    ui_->setVisible(!updating);
    if (updating) {
        update_page_->render();
    }
    // Cards are rebuilt from the model each time, so none outlives its entry.
    auto* layout = column_->layout();
    widgets::clear_layout(layout);
    for (const auto& entry : notifications_.read().entries) {
        auto* card = new component::NotificationCard(entry, notifications_, column_);
        layout->addWidget(card);
        // Shown now, so that the column's size below counts it.
        card->show();
    }
    place();
}

void LauncherRoot::place() {
    ui_->setGeometry(rect());
    update_page_->setGeometry(rect());
    bool any = column_->layout()->count() > 0;
    column_->setVisible(any);
    // Refreshes the layout before its size hint is read, as `render` may just have replaced the
    // cards.
    column_->layout()->activate();
    column_->setGeometry(width() - theme::rem(1) - COLUMN_WIDTH, theme::rem(1), COLUMN_WIDTH,
                         any ? column_->layout()->sizeHint().height() : 0);
    // Keeps the cards above the two pages, which fill the whole widget.
    column_->raise();
}

void LauncherRoot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

}  // namespace frontend::root
