#pragma once

// The screen shown while the launcher checks for, downloads or applies an
// update of itself, or when that failed.

#include <QWidget>
#include <string>

#include "frontend/entity.hpp"
#include "frontend/view.hpp"
#include "frontend/widgets.hpp"

namespace frontend::pages::update {

// "1.5 / 10.0 MB": both sizes in mebibytes with one decimal.
std::string size_line(std::uint64_t downloaded, std::uint64_t total);
// downloaded / total, at most 1; 0 when the total is unknown.
float download_fraction(std::uint64_t downloaded, std::uint64_t total);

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
