/*
 * Declares a widget that is also a `View`: it keeps the update and notification models, redraws
 * itself from them in `render` and positions its children in `place`.
 */
#pragma once

// The window's root: the update screen or the main view, and the column of
// notifications above both.

#include <QWidget>

#include "frontend/entity.hpp"
#include "frontend/pages/update.hpp"
#include "frontend/ui.hpp"
#include "frontend/view.hpp"

namespace frontend::root {

class LauncherRoot final : public QWidget, public view::View {
  public:
    LauncherRoot(entity::DataEntities entities, pages::instances::WindowControl window,
                 pages::instances::Extensions extensions, QWidget* parent = nullptr);
    void render() override;

    ui::LauncherUI& launcher_ui() const { return *ui_; }
    pages::update::UpdatePage& update_page() const { return *update_page_; }
    QWidget& notification_column() const { return *column_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();

    // This widget, `update_page_` and `column_` are children of the root, so Qt deletes them with
    // it.
    ui::LauncherUI* ui_;
    pages::update::UpdatePage* update_page_;
    model::Model<entity::UpdateEntries> update_;
    model::Model<entity::NotificationEntries> notifications_;
    std::vector<model::Subscription> subscriptions_;
    QWidget* column_;
};

}  // namespace frontend::root
