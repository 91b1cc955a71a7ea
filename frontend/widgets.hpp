#pragma once

// The small widget kit of the window: plain-text labels, buttons and
// checkboxes whose click handler is replaced at each render, boxes with a
// rounded border, a wrapping row layout and a progress track. Outside text
// is always shown as plain text.

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/theme.hpp"

namespace frontend::widgets {

QString qs(std::string_view text);
std::string to_std(const QString& text);

// Button and checkbox labels treat "&" as a shortcut mark; this keeps it.
QString escape_mnemonic(std::string_view text);

// An element id.
void set_id(QObject* object, std::string_view id);

struct TextStyle {
    int size = 13;
    int weight = 400;
    QColor colour;
};
TextStyle body();
TextStyle small_muted();
TextStyle title();

// Focus that came from the keyboard: pointer clicks show no ring.
bool shows_keyboard_focus(const QWidget* widget);
// The focus ring of a control at its edge, in place of its border: drawn
// inside, it needs no room beyond the control.
void paint_focus_ring(QPainter& p, const QRect& edge, int radius, const QColor& fill);

// A label for plain text, never rich text.
QLabel* label(QWidget* parent, TextStyle style, std::string_view text = {});
void set_text(QLabel* label, std::string_view text);
void set_colour(QWidget* widget, const QColor& colour);

// Takes the width its column gives it, never widening the column, and asks
// for the height its lines need at that width.
void follow_width(QWidget* widget);

// Lays `text` out in `layout` in lines at most `width` wide: broken at
// spaces, and inside a word only where that word alone is wider than a line
// (a hash, a path, a URL), so every character stays within the width.
// Returns the height of the lines.
int wrap_lines(QTextLayout& layout, const QString& text, const QFont& font, int width,
               Qt::Alignment alignment = Qt::AlignLeft);

// Plain text in lines as wide as the label, broken as `wrap_lines` breaks
// them; it never widens its column, and its height follows its width. With
// the text interaction flags of a selectable label, a drag selects the text
// as it is drawn and copying takes it.
class WrappingLabel final : public QLabel {
  public:
    WrappingLabel(QWidget* parent, TextStyle style, std::string_view text = {});
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines as drawn at the label's width.
    const QTextLayout& lines() const;
    // Where the lines are drawn.
    QRect text_rect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    const QTextLayout& laid_out(int width) const;
    // The top left of the first line, as the vertical alignment places it.
    QPointF origin() const;
    int position_at(QPointF point) const;
    bool selects_by_mouse() const;

    mutable QTextLayout layout_;
    mutable QString laid_text_;
    mutable QFont laid_font_;
    mutable Qt::Alignment laid_alignment_;
    mutable int laid_width_ = -1;
    mutable int laid_height_ = 0;
    int anchor_ = -1;
};

// The label every text from outside the launcher (errors, paths, URLs,
// names) is shown in when it may take more than one line.
QLabel* wrapping(QWidget* parent, TextStyle style, std::string_view text = {});

// One line that shortens itself with an ellipsis when it does not fit; the
// whole text is its tooltip. URLs are shortened in the middle, so their end
// stays visible.
class ElidingLabel final : public QLabel {
  public:
    ElidingLabel(QWidget* parent, TextStyle style, Qt::TextElideMode mode = Qt::ElideRight);
    void set(std::string_view text);
    // With another tooltip than the text, such as the whole URL of a name.
    void set(std::string_view text, std::string_view tooltip);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::TextElideMode mode_;
};

class Button final : public QPushButton {
  public:
    explicit Button(QWidget* parent = nullptr);
    void set_label(std::string_view text);
    // Replaces the handler; an empty function leaves the button inert.
    void on_click(std::function<void()> handler) { handler_ = std::move(handler); }
    // Filled with the theme's primary colour, or with its danger fill. Both
    // take the disabled look of every other button while it is disabled.
    void set_primary(bool primary);
    void set_danger(bool danger);
    // The current choice of a group: highlighted with a primary border and a
    // tinted fill. Its caller disables it so it cannot be chosen again, and
    // it still reads as chosen; only when the group around it is disabled
    // does it look disabled (and still selected).
    void set_selected(bool selected);
    bool selected() const { return selected_; }
    // The role and state it is drawn in now.
    theme::ButtonRole role() const;
    theme::ButtonState state() const;
    // The label with room on both sides.
    QSize sizeHint() const override;
    // How the label is drawn at the button's width: a label that does not
    // fit with room around it gets a smaller font, down to 85% of its size,
    // and is shortened with "…" only below that (its tooltip then holds it
    // whole). Buttons that share their font (`share_font`) all take the
    // smallest one any of them needs.
    struct Shown {
        QString text;
        QFont font;
    };
    Shown shown_label() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend void share_font(std::initializer_list<Button*> buttons);
    QString plain_label() const;
    QFont label_font() const;
    // The first of the smaller sizes at which the label fits: 0 (its own
    // size) to 3 (85%), or 4 when it does not fit even then.
    int fit_step() const;
    void changed_fit();
    void update_tooltip();

    std::function<void()> handler_;
    bool primary_ = false;
    bool danger_ = false;
    bool selected_ = false;
    std::vector<QPointer<Button>> font_peers_;
};

// Buttons of one row or bar drawn in one font: when one label has to be drawn
// smaller to fit, all of them are.
void share_font(std::initializer_list<Button*> buttons);

// Draws its own box: an unchecked box keeps a clearly visible outline on
// every background of the window.
class CheckBox final : public QCheckBox {
  public:
    explicit CheckBox(QWidget* parent = nullptr);
    void set_label(std::string_view text);
    void on_click(std::function<void()> handler) { handler_ = std::move(handler); }
    // With room on the left for the focus ring around the box.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    // The box and the label where they are drawn.
    QStyleOptionButton placed() const;
    std::function<void()> handler_;
};

// A single-line input whose placeholder follows the language at each render.
// It draws its own fill and edge: the style's edge is nearly the colour of
// the card around it.
class TextInput final : public QLineEdit {
  public:
    explicit TextInput(QWidget* parent = nullptr);
    std::string text_std() const { return to_std(text()); }
    void set_text(std::string_view text);
    void set_placeholder(std::string_view text);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded box with a background and a 1 px border.
class Box : public QWidget {
  public:
    explicit Box(QWidget* parent = nullptr);
    void set_colours(QColor background, QColor border);
    void set_radius(int radius);
    void set_shadow(bool shadow);
    QColor border_colour() const { return border_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor background_;
    QColor border_;
    int radius_;
    bool shadow_ = false;
};

// A one-pixel rule in the border colour.
QWidget* rule(QWidget* parent);

// A layout that keeps its items in a list, owns them, and places them
// itself; its height follows its width.
class ListLayout : public QLayout {
  public:
    explicit ListLayout(QWidget* parent);
    ~ListLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

  protected:
    // Places the items in `rect` when `apply`; returns the height they take.
    virtual int arrange(const QRect& rect, bool apply) const = 0;
    std::vector<QLayoutItem*> items_;
};

// Lays its items out left to right, wrapping onto further lines; with equal
// heights, the items of one line all take the height of its tallest.
class FlowLayout final : public ListLayout {
  public:
    explicit FlowLayout(QWidget* parent, int gap, bool equal_heights = false);
    Qt::Orientations expandingDirections() const override { return {}; }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

  private:
    int arrange(const QRect& rect, bool apply) const override;
    int gap_;
    bool equal_heights_;
};

// A header line: a title at the start and its controls at the end. When the
// two do not fit side by side at their natural widths, the controls move onto
// a line of their own below the title.
class HeaderLayout final : public ListLayout {
  public:
    HeaderLayout(QWidget* parent, QWidget* title, QWidget* controls, int gap);
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;

  private:
    // The controls are on a line of their own at this width.
    bool wraps(int width) const;
    int arrange(const QRect& rect, bool apply) const override;
    int gap_;
};

// A row of buttons that wraps onto further lines when the width runs out.
QWidget* button_flow(std::initializer_list<QWidget*> buttons, int gap);

// A thin rounded bar filled to a fraction.
class ProgressTrack final : public QWidget {
  public:
    explicit ProgressTrack(QWidget* parent = nullptr);
    void set_fraction(float fraction);
    float fraction() const { return fraction_; }
    QSize sizeHint() const override { return {200, 6}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    float fraction_ = 0;
};

// The widget inside a vertical scroll area. A wrapped text's own minimum
// is taken at a narrow width, so the sum of them can be far taller than the
// content needs at its real width, and the area would make it that tall:
// empty room above and below and a scroll past the end. With a layout that
// has a height for a width, the area sizes this widget from that alone.
class ScrollContent final : public QWidget {
  public:
    explicit ScrollContent(QWidget* parent = nullptr) : QWidget(parent) {}
    QSize minimumSizeHint() const override;
};

// Makes `scroll` a frameless vertical scroll area around `content` that
// lets its parent's background and border show through.
void see_through(QScrollArea* scroll, QWidget* content);

// Deletes every item of the layout and the widgets they hold.
void clear_layout(QLayout* layout);

// The vertical box layout with the given margins and gap.
QVBoxLayout* column(QWidget* parent, int margin, int gap);
QHBoxLayout* row(QWidget* parent, int margin, int gap);

}  // namespace frontend::widgets
