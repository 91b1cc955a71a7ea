#pragma once

// The screen shown while the launcher checks for, downloads or applies an
// update of itself, or when that failed.

#include <QWidget>
#include <string>

#include "frontend/entity.hpp"
#include "frontend/view.hpp"
#include "frontend/widgets.hpp"

namespace frontend::pages::update {

class UpdatePage final : public QWidget, public view::View {
  public:
    UpdatePage(entity::DataEntities entities, QWidget* parent);
    void render() override;

    // What is shown, for tests.
    QString status_text() const { return status_->text(); }
    QString size_text() const { return size_->isVisibleTo(this) ? size_->text() : QString(); }
    float bar_fraction() const { return bar_->isVisibleTo(this) ? bar_->fraction() : -1; }

  private:
    entity::DataEntities e_;
    QWidget* column_;
    QLabel* status_;
    widgets::ProgressTrack* bar_;
    QLabel* size_;
    widgets::Button* proceed_;
};

}  // namespace frontend::pages::update
