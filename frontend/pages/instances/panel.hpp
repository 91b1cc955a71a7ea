#pragma once

// The frames the page's panels and dialogs share: the side panel column with
// its header and scrollable body, the titled section box, and the modal
// dialog over a dimmed backdrop.

#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>
#include <string_view>

#include "frontend/widgets.hpp"

namespace frontend::pages::instances {

// A titled box: the title in semibold above the body.
class DetailSection final : public widgets::Box {
  public:
    DetailSection(QWidget* parent);
    void set_title(std::string_view title);
    QVBoxLayout* body() const { return body_; }

  private:
    QLabel* title_;
    QVBoxLayout* body_;
};

// A column 24 rem wide along the page's right edge: a header with a title
// and a Close button, then a scrollable body.
class SidePanel : public widgets::Box {
  public:
    explicit SidePanel(QWidget* parent, std::string_view close_id);
    void set_header(std::string_view title);
    void on_close(std::function<void()> handler);
    QVBoxLayout* body() const { return body_; }

  private:
    QLabel* title_;
    widgets::Button* close_;
    QVBoxLayout* body_;
};

// A backdrop over its whole parent with a 420 px card centred on it (narrower
// when the backdrop is); the backdrop takes the clicks meant for what lies
// beneath, and while it is shown the keyboard focus stays on the card.
class Modal : public QWidget {
  public:
    explicit Modal(QWidget* parent);
    QVBoxLayout* card() const { return card_layout_; }
    widgets::Box* card_box() const { return card_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    widgets::Box* card_;
    QVBoxLayout* card_layout_;
};

// A row of a header title (semibold, larger) and a button at its right.
QHBoxLayout* header_row(QLabel* title, QWidget* button);

}  // namespace frontend::pages::instances
