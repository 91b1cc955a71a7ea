/*
 * Declares a widget that is also a View, so marking it dirty gets its render() called by the
 * render queue; it keeps the data entities and plain pointers to the page and four buttons.
 */
#pragma once

// The main view: the instances page above the command bar.

#include <QWidget>

#include "frontend/entity.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/view.hpp"
#include "frontend/widgets.hpp"

namespace frontend::ui {

class LauncherUI final : public QWidget, public view::View {
  public:
    LauncherUI(entity::DataEntities entities, pages::instances::WindowControl window,
               pages::instances::Extensions extensions, QWidget* parent);
    void render() override;
    // Dereferences page_ without a check, so page_ must be set before the first call.
    pages::instances::InstancesPage& page() const { return *page_; }

  private:
    entity::DataEntities e_;
    pages::instances::InstancesPage* page_;
    widgets::Button* settings_;
    widgets::Button* backends_;
    widgets::Button* accounts_;
    widgets::Button* refresh_;
};

}  // namespace frontend::ui
