#include "frontend/pages/instances/panel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QWheelEvent>
#include <algorithm>

#include "frontend/focus.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"

namespace frontend::pages::instances {

namespace {
constexpr int CARD_WIDTH = 420;
}  // namespace

DetailSection::DetailSection(QWidget* parent) : Box(parent) {
    set_radius(theme::RADIUS_LARGE);
    set_colours(theme::palette().panel, theme::palette().border);
    auto* layout = widgets::column(this, theme::rem(0.75), theme::rem(0.5));
    title_ = widgets::label(this, {theme::TEXT_BODY, 600, theme::palette().foreground});
    layout->addWidget(title_);
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(theme::rem(0.5));
    layout->addLayout(body_);
}

void DetailSection::set_title(std::string_view title) {
    widgets::set_text(title_, title);
}

QHBoxLayout* header_row(QLabel* title, QWidget* button) {
    auto* row = new QHBoxLayout;
    row->setSpacing(theme::rem(0.5));
    row->addWidget(title, 1);
    row->addWidget(button);
    return row;
}

SidePanel::SidePanel(QWidget* parent, std::string_view close_id) : Box(parent) {
    set_radius(0);
    set_colours(theme::palette().panel, theme::palette().border);
    setFixedWidth(theme::rem(24));
    // Inside the frame, so the whole panel is enclosed by it.
    auto* layout = widgets::column(this, 1, 0);
    auto* header = new QWidget(this);
    auto* header_layout = widgets::column(header, theme::rem(1), 0);
    title_ = widgets::label(header, {theme::TEXT_LARGE, 600, theme::palette().foreground});
    close_ = new widgets::Button(header);
    widgets::set_id(close_, close_id);
    header_layout->addLayout(header_row(title_, close_));
    layout->addWidget(header);
    auto* scroll = new QScrollArea(this);
    auto* content = new widgets::ScrollContent(scroll);
    body_ = widgets::column(content, theme::rem(1), theme::rem(0.75));
    body_->setContentsMargins(theme::rem(1), 0, theme::rem(1), theme::rem(1));
    widgets::see_through(scroll, content);
    layout->addWidget(scroll, 1);
}

void SidePanel::set_header(std::string_view title) {
    widgets::set_text(title_, title);
    close_->set_label(common_texts::CLOSE.get());
}

void SidePanel::on_close(std::function<void()> handler) {
    close_->on_click(std::move(handler));
}

Modal::Modal(QWidget* parent) : QWidget(parent) {
    // A card taller than the window scrolls inside the backdrop.
    auto* frame = widgets::column(this, 0, 0);
    auto* scroll = new QScrollArea(this);
    auto* content = new widgets::ScrollContent(scroll);
    // Little room above and below: at the minimum window size a card shows
    // whole where it can.
    auto* outer = widgets::column(content, theme::rem(1), 0);
    outer->setContentsMargins(theme::rem(1), theme::rem(0.5), theme::rem(1), theme::rem(0.5));
    outer->addStretch(1);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    card_ = new widgets::Box(content);
    card_->set_colours(theme::palette().panel, theme::palette().border);
    card_->set_shadow(true);
    card_->setFixedWidth(CARD_WIDTH);
    card_layout_ = widgets::column(card_, theme::rem(1), theme::rem(0.75));
    centre->addWidget(card_);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    widgets::see_through(scroll, content);
    frame->addWidget(scroll);
}

void Modal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A list area narrower than the card beside an open side panel: the
    // card narrows to stay whole and centred, with room for its margins and
    // a scroll bar.
    card_->setFixedWidth(std::clamp(width() - theme::rem(3), 0, CARD_WIDTH));
}

void Modal::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::with_alpha(theme::palette().background, 0.88));
}

void Modal::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void Modal::wheelEvent(QWheelEvent* event) {
    event->accept();
}

// Not for the window's own showing and hiding (minimised and restored).
void Modal::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        focus::Navigator::dialog_shown(this);
    }
}

void Modal::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        focus::Navigator::dialog_hidden(this);
    }
}

}  // namespace frontend::pages::instances
