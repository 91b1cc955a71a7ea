/*
 * Builds the labels, buttons, inputs, boxes and layouts of the interface, which take their
 * colours, fonts and sizes from the theme. Text setters skip an unchanged value, so calling them
 * on every render causes no needless work. Measuring and painting go through the same helpers: the
 * wrapping label draws the lines whose height it reported, and a button draws its label at the
 * size its fit was worked out for. The custom layouts likewise use one arrange() both to answer
 * how tall they are and to place their items, with a flag telling the two apart.
 */
#include "frontend/widgets.hpp"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>

#include "frontend/theme.hpp"

namespace frontend::widgets {

// Takes the length from the view, so the text needs no terminating null. The bytes must be UTF-8.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_std(const QString& text) {
    return text.toStdString();
}

// Qt reads a single "&" in a button's text as the mark of a shortcut key. Doubled, it is shown as
// a plain character: "A & B" is stored as "A && B".
QString escape_mnemonic(std::string_view text) {
    return qs(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

void set_id(QObject* object, std::string_view id) {
    auto name = qs(id);
    if (object->objectName() != name) {
        object->setObjectName(name);
    }
}

TextStyle body() {
    return {theme::TEXT_BODY, 400, theme::palette().foreground};
}
TextStyle small_muted() {
    return {theme::TEXT_SMALL, 400, theme::palette().muted_text};
}
TextStyle title() {
    return {theme::TEXT_LARGE, 600, theme::palette().foreground};
}

void set_colour(QWidget* widget, const QColor& colour) {
    auto p = widget->palette();
    // Only WindowText is compared, since both roles are set together below.
    if (p.color(QPalette::WindowText) == colour) {
        return;
    }
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

bool shows_keyboard_focus(const QWidget* widget) {
    // Qt sets this attribute on the top-level window when the focus moves by Tab, Backtab or a
    // shortcut, so it is asked of window() and not of the widget.
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint_focus_ring(QPainter& p, const QRect& edge, int radius, const QColor& fill) {
    const auto look = theme::focus_look(fill);
    const QRectF r(edge);
    // Each tone 2 px wide, on whole pixels: the outer one at the edge, the
    // inner one just inside it.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(look.outer, 2));
    // A pen 2 px wide reaches 1 px to each side of its path, so an inset of 1 covers 0 to 2 px
    // from the edge and an inset of 3 covers 2 to 4 px. The radius shrinks by the same inset,
    // which keeps the corners concentric.
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    if (look.inner != look.outer) {
        p.setPen(QPen(look.inner, 2));
        p.drawRoundedRect(r.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }
}

QLabel* label(QWidget* parent, TextStyle style, std::string_view text) {
    auto* l = new QLabel(parent);
    // QLabel would otherwise guess the format, and text that looks like markup would be shown as
    // rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::font(style.size, style.weight));
    set_colour(l, style.colour);
    set_text(l, text);
    return l;
}

void set_text(QLabel* label, std::string_view text) {
    auto value = qs(text);
    if (label->text() != value) {
        label->setText(value);
    }
}

void follow_width(QWidget* widget) {
    // Ignored across, so a long text does not force its parent wider: the widget takes the width
    // it is given and its height follows from that.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Without it the layouts above never ask how tall the wrapped text is,
    // and a second line is drawn over what follows.
    policy.setHeightForWidth(true);
    widget->setSizePolicy(policy);
}

// Breaks the text into lines no wider than `width`, stacks them from y = 0 and leaves them in
// `layout` for drawing. Returns their total height rounded up to whole pixels, or 0 for an empty
// text.
int wrap_lines(QTextLayout& layout, const QString& text, const QFont& font, int width,
               Qt::Alignment alignment) {
    QString shown = text;
    // The layout breaks a line at a line separator, not at a newline; one
    // character for the other keeps every position that of the text.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font);
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    // Breaks inside a word only where no word boundary fits, so a long word without spaces stays
    // within the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        if (line.lineNumber() > 0) {
            y += line.leading();
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return text.isEmpty() ? 0 : static_cast<int>(std::ceil(y));
}

WrappingLabel::WrappingLabel(QWidget* parent, TextStyle style, std::string_view text)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(theme::font(style.size, style.weight));
    set_colour(this, style.colour);
    set_text(this, text);
    // Kept for what asks a label whether it wraps.
    setWordWrap(true);
    follow_width(this);
}

namespace {

// The room a label's margins take around its text.
QSize margins_of(const QLabel& label) {
    const auto m = label.contentsMargins();
    return {m.left() + m.right() + 2 * label.margin(), m.top() + m.bottom() + 2 * label.margin()};
}

}  // namespace

// Lays the text out again only when the width, text, font or alignment differs from the last time,
// so repeated size queries and paints at one width share the work. The result refers to the
// label's single layout, whose lines change with the next call for another width.
const QTextLayout& WrappingLabel::laid_out(int width) const {
    // Clamped before the comparison, so a width of 0 or less matches a layout kept for 1.
    width = std::max(width, 1);
    if (width != laid_width_ || text() != laid_text_ || font() != laid_font_ ||
        alignment() != laid_alignment_) {
        laid_text_ = text();
        laid_font_ = font();
        laid_alignment_ = alignment();
        laid_width_ = width;
        laid_height_ = wrap_lines(layout_, laid_text_, laid_font_, width, laid_alignment_);
    }
    return layout_;
}

// The margins come off the width before wrapping and are added to the height after. With a
// margin() of 4 and no contents margins, a width of 108 wraps the text at 100 and adds 8 to its
// height.
int WrappingLabel::heightForWidth(int width) const {
    const QSize extra = margins_of(*this);
    laid_out(width - extra.width());
    return laid_height_ + extra.height();
}

QSize WrappingLabel::sizeHint() const {
    // The text on one line, up to about 80 characters; wider, it wraps.
    const auto m = fontMetrics();
    int natural = 0;
    for (const auto& paragraph : text().split(QLatin1Char('\n'))) {
        natural = std::max(natural, m.horizontalAdvance(paragraph));
    }
    // The widest paragraph counts, with one pixel of slack for widths rounded to whole pixels. At
    // an average character of 7 px the cap is 560: a text of 300 px asks for 301, one of 800 px
    // asks for 560 and the height it has when wrapped there, margins aside.
    const int width = std::min(natural + 1, 80 * m.averageCharWidth()) + margins_of(*this).width();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    // One line; the layouts ask for the height at the width they give.
    const int line = text().isEmpty() ? 0 : fontMetrics().height();
    // The width may go down to 0 because the lines can break anywhere.
    return {0, std::min(line + margins_of(*this).height(), sizeHint().height())};
}

QRect WrappingLabel::text_rect() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

const QTextLayout& WrappingLabel::lines() const {
    return laid_out(text_rect().width());
}

QPointF WrappingLabel::origin() const {
    const QRect room = text_rect();
    // Called for its effect: a size query may have left laid_height_ for another width, and this
    // sets it for the present one.
    lines();
    const auto v = alignment() & Qt::AlignVertical_Mask;
    int y = room.top();
    if (v & Qt::AlignBottom) {
        // QRect::bottom() is the last row inside, hence the + 1: a room from 0 with height 40 has
        // its bottom at 39, and text 30 px high starts at 39 + 1 - 30 = 10.
        y = room.bottom() + 1 - laid_height_;
    } else if (!(v & Qt::AlignTop)) {
        y = room.top() + (room.height() - laid_height_) / 2;
    }
    return QPointF(room.left(), y);
}

// Draws the lines of the cached layout instead of calling QLabel::paintEvent(), so the breaks on
// screen are those the reported height was worked out from. The selection has to be painted here
// too.
void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    QList<QTextLayout::FormatRange> selection;
    if (hasSelectedText()) {
        QTextLayout::FormatRange range;
        range.start = selectionStart();
        range.length = static_cast<int>(selectedText().size());
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selection.append(range);
    }
    lines().draw(&p, origin(), selection);
}

bool WrappingLabel::selects_by_mouse() const {
    return textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
}

// The text position under `point`, on the nearest line.
int WrappingLabel::position_at(QPointF point) const {
    const auto& layout = lines();
    // From widget coordinates to those of the layout, whose first line starts at 0.
    point -= origin();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The first line whose lower edge is below the point wins, so a point above the text lands
        // in the first line and one below it in the last.
        if (point.y() < line.y() + line.height() || i == layout.lineCount() - 1) {
            return line.xToCursor(point.x());
        }
    }
    return 0;
}

// The selection follows the lines drawn here, not QLabel's own lines, where a
// long word runs past the edge. It is kept in QLabel, so copying and its
// context menu work as usual.
void WrappingLabel::mousePressEvent(QMouseEvent* event) {
    if (!selects_by_mouse() || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    // A value of 0 or more marks a drag as running for the move and release handlers; the release
    // sets it back to -1.
    anchor_ = position_at(event->position());
    // A length of 0 drops the earlier selection and puts the cursor at the anchor.
    setSelection(anchor_, 0);
    update();
    event->accept();
}

void WrappingLabel::mouseMoveEvent(QMouseEvent* event) {
    if (anchor_ < 0 || !event->buttons().testFlag(Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // The length is negative when the drag goes backwards: from 10 to 4 it is -6, which selects
    // the text between the two.
    setSelection(anchor_, position_at(event->position()) - anchor_);
    update();
    event->accept();
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (anchor_ < 0 || event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    anchor_ = -1;
    event->accept();
}

QLabel* wrapping(QWidget* parent, TextStyle style, std::string_view text) {
    return new WrappingLabel(parent, style, text);
}

Button::Button(QWidget* parent) : QPushButton(parent) {
    // Drawn by the button itself, so a hover changes its fill.
    setAttribute(Qt::WA_Hover);
    connect(this, &QPushButton::clicked, this, [this] {
        // A copy: the handler may render and replace itself.
        if (auto handler = handler_) {
            handler();
        }
    });
}

ElidingLabel::ElidingLabel(QWidget* parent, TextStyle style, Qt::TextElideMode mode)
    : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setFont(theme::font(style.size, style.weight));
    set_colour(this, style.colour);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The tooltip carries the full text, so it can still be read where the label is cut short.
void ElidingLabel::set(std::string_view text) {
    set(text, text);
}

void ElidingLabel::set(std::string_view text, std::string_view tooltip) {
    auto value = qs(text);
    if (this->text() != value) {
        setText(value);
    }
    auto tip = qs(tooltip);
    if (toolTip() != tip) {
        setToolTip(tip);
    }
}

// Room for one character on each side of the ellipsis. QLabel's own minimum is the width of the
// whole text, which would keep a layout from ever making the label narrow enough to shorten it.
QSize ElidingLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("x\u2026x")), sizeHint().height()};
}

// The text is shortened for each paint to the width of that moment, so text() keeps the full
// string and a wider label shows more of it again.
void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), static_cast<int>(alignment()) | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), mode_, width()));
}

// Measures the label at full size. If a rem is 16 px, a label of 50 px asks for max(50 + 24, 72) =
// 74. The 24 px of padding is more than the 16 px fit_step() sets aside, so a button as wide as
// its hint has no need to shrink its own label.
QSize Button::sizeHint() const {
    QFontMetrics m(label_font());
    const int width = m.horizontalAdvance(plain_label()) + 2 * theme::rem(0.75);
    return {std::max(width, theme::rem(4.5)), std::max(m.height() + 10, 28)};
}

void Button::set_label(std::string_view text) {
    auto value = escape_mnemonic(text);
    if (this->text() != value) {
        setText(value);
        // A new label may fit at another size, which affects the tooltip and the size its peers
        // draw at.
        changed_fit();
    }
}

// The label as the user sees it: "&&" is one "&".
QString Button::plain_label() const {
    return text().replace(QLatin1String("&&"), QLatin1String("&"));
}

// Semibold text is wider, so both measuring and painting start from this font; measured with
// font(), a selected label could overrun its button.
QFont Button::label_font() const {
    QFont f = font();
    if (selected_) {
        f.setWeight(QFont::DemiBold);
    }
    return f;
}

namespace {

QFont smaller(QFont f, int step) {
    // A QFont has its size in points or in pixels, and the unset one reads as -1, so the one in
    // use is scaled. Pixel sizes are cut to whole numbers: 13 px at step 1 is 12.35 and becomes
    // 12.
    const bool points = f.pointSizeF() > 0;
    const double full = points ? f.pointSizeF() : f.pixelSize();
    const double size = full * (1.0 - 0.05 * step);  // 100%, 95%, 90%, 85%
    points ? f.setPointSizeF(size) : f.setPixelSize(static_cast<int>(size));
    return f;
}

constexpr int SMALLEST_STEP = 3;

}  // namespace

// Returns the first step from 0 to 3 at which the label fits the width less one rem, or 4 when
// even 85% is too wide. A result of 4 is no font size but the sign to shorten the text, so it is
// capped before it reaches smaller().
int Button::fit_step() const {
    const QString label = plain_label();
    const int room = width() - theme::rem(1);
    for (int step = 0; step <= SMALLEST_STEP; ++step) {
        if (QFontMetrics(smaller(label_font(), step)).horizontalAdvance(label) <= room) {
            return step;
        }
    }
    return SMALLEST_STEP + 1;
}

Button::Shown Button::shown_label() const {
    const QString label = plain_label();
    const int own = fit_step();
    int step = std::min(own, SMALLEST_STEP);
    for (const auto& peer : font_peers_) {
        if (peer) {
            // The group draws at the smallest size a member needs: if this button fits at step 0
            // and a peer at step 2, this one draws at step 2 as well. A peer that fits at no step
            // counts as 3.
            step = std::max(step, std::min(peer->fit_step(), SMALLEST_STEP));
        }
    }
    QFont f = smaller(label_font(), step);
    // The shared step is at least the button's own, so a label that fits by itself stays whole.
    // Only a button too narrow even at the smallest size shortens its text.
    if (own <= SMALLEST_STEP) {
        return {label, f};
    }
    const int room = std::max(width() - theme::rem(1), 0);
    return {QFontMetrics(f).elidedText(label, Qt::ElideRight, room), f};
}

theme::ButtonRole Button::role() const {
    using R = theme::ButtonRole;
    // The flags may be set together; selected wins over primary, and primary over danger.
    return selected_ ? R::Selected : primary_ ? R::Primary : danger_ ? R::Danger : R::Plain;
}

theme::ButtonState Button::state() const {
    using S = theme::ButtonState;
    if (selected_) {
        // Disabled only so that it cannot be chosen again; its group decides.
        const auto* group = parentWidget();
        return group == nullptr || group->isEnabled() ? S::Normal : S::Disabled;
    }
    if (!isEnabled()) {
        return S::Disabled;
    }
    // Asked before the hover, since a button held down usually has the mouse over it too.
    if (isDown()) {
        return S::Pressed;
    }
    return underMouse() ? S::Hover : S::Normal;
}

void Button::paintEvent(QPaintEvent*) {
    const auto look = theme::button_look(role(), state());
    const auto shown = shown_label();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = role() == theme::ButtonRole::Selected;
    const qreal pen = selected ? 1.5 : 1.0;
    // Half the pen's width inside the edge, so the stroke is not clipped: a pen of 1.5 is inset by
    // 0.75.
    QRectF r = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    const bool ring = shows_keyboard_focus(this);
    // The focus ring takes the place of the border, as both lie along the same edge.
    p.setPen(ring ? QPen(Qt::NoPen) : QPen(look.border, pen));
    p.setBrush(look.fill);
    p.drawRoundedRect(r, theme::RADIUS - 1, theme::RADIUS - 1);
    if (ring) {
        paint_focus_ring(p, rect(), theme::RADIUS, look.fill);
    }
    p.setFont(shown.font);
    p.setPen(look.text);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown.text);
}

void Button::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    changed_fit();
}

// Its tooltip, and the font of the buttons it shares a font with.
void Button::changed_fit() {
    update_tooltip();
    // Peers read this button's fit_step() while painting, so a repaint is enough for them. Calling
    // their changed_fit() instead would come back here without end.
    for (const auto& peer : font_peers_) {
        if (peer) {
            peer->update();
        }
    }
}

void Button::update_tooltip() {
    // A label that is merely drawn smaller can still be read in full, so the tooltip appears only
    // when the text is shortened.
    const QString tip = fit_step() <= SMALLEST_STEP ? QString() : plain_label();
    if (toolTip() != tip) {
        setToolTip(tip);
    }
}

void Button::set_primary(bool primary) {
    if (primary != primary_) {
        primary_ = primary;
        update();
    }
}

void Button::set_danger(bool danger) {
    if (danger != danger_) {
        danger_ = danger;
        update();
    }
}

void Button::set_selected(bool selected) {
    if (selected == selected_) {
        return;
    }
    selected_ = selected;
    // The order matters when selecting: setChecked() has no effect on a button that is not
    // checkable.
    setCheckable(selected);
    setChecked(selected);
    updateGeometry();  // the label is semibold while selected
    changed_fit();
    update();
}

// Links each pair in both directions, so of three buttons each gets the other two as peers. The
// links are appended without a check for ones already there, so call it once for a group.
void share_font(std::initializer_list<Button*> buttons) {
    for (auto* b : buttons) {
        for (auto* other : buttons) {
            if (other != b) {
                b->font_peers_.emplace_back(other);
            }
        }
    }
}

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
    setFont(theme::font(theme::TEXT_SMALL));
    connect(this, &QCheckBox::clicked, this, [this] {
        // Copied before the call, as in Button: a handler that replaces itself must not destroy
        // the function being run.
        if (auto handler = handler_) {
            handler();
        }
    });
}

void CheckBox::set_label(std::string_view text) {
    auto value = escape_mnemonic(text);
    if (this->text() != value) {
        setText(value);
    }
}

namespace {

// The focus ring around a checkbox's box: a gap, then the ring.
constexpr int CHECK_FOCUS_ROOM = 2;

}  // namespace

// The style's option with its left edge moved in to leave room for the focus ring. Painting and
// hit testing both use it, so clicks are taken where the box and its label are drawn.
QStyleOptionButton CheckBox::placed() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect.adjust(CHECK_FOCUS_ROOM, 0, 0, 0);
    return option;
}

QSize CheckBox::sizeHint() const {
    // Gives back the width placed() takes away, which the label would otherwise lose.
    return QCheckBox::sizeHint() + QSize(CHECK_FOCUS_ROOM, 0);
}

bool CheckBox::hitButton(const QPoint& pos) const {
    const auto option = placed();
    return style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, this).contains(pos);
}

void CheckBox::paintEvent(QPaintEvent*) {
    const auto& t = theme::palette();
    const QStyleOptionButton option = placed();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    const QRect text = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    const bool enabled = isEnabled();
    const auto look = theme::check_look(isChecked(), enabled);
    QRectF r = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(look.border, isChecked() ? 1 : 1.5));
    p.setBrush(look.fill);
    p.drawRoundedRect(r, 3, 3);
    if (isChecked()) {
        QPen mark(look.mark, 2);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        // The mark runs from the middle left through a low point at 40% of the width to the top
        // right. For a box of 16 px at 0, `b` spans 3.5 to 12.5 and the points are (3.5, 8), (7.1,
        // 12.5) and (12.5, 3.5).
        const QRectF b = r.adjusted(3, 3, -3, -3);
        QPainterPath path;
        path.moveTo(b.left(), b.center().y());
        path.lineTo(b.left() + b.width() * 0.4, b.bottom());
        path.lineTo(b.right(), b.top());
        p.drawPath(path);
    }
    if (hasFocus()) {
        // Outside the box with a gap, so it touches only the surface.
        p.setPen(QPen(t.focus_ring, 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen on a path 1.5 px outside the box covers 1 to 2 px from it: one pixel of gap,
        // then the ring, which together fill CHECK_FOCUS_ROOM.
        p.drawRoundedRect(QRectF(box).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
    }
    p.setFont(font());
    p.setPen(
        palette().color(enabled ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
    // TextShowMnemonic draws the "&&" from escape_mnemonic() as one "&"; without the flag both
    // would be seen.
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextShowMnemonic,
               option.text);
}

TextInput::TextInput(QWidget* parent) : QLineEdit(parent) {
    setFont(theme::font(theme::TEXT_BODY));
    setMinimumHeight(28);
    // As much room for the text as the style's frame left it.
    setFrame(false);
    setTextMargins(2, 0, 2, 0);
    // The style fills it too; paintEvent has filled it already.
    auto p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

void TextInput::paintEvent(QPaintEvent* event) {
    {
        // The enclosing block ends this painter before QLineEdit::paintEvent() opens its own,
        // since a widget can have only one active painter at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto look = theme::input_look(hasFocus(), isEnabled());
        const qreal pen = hasFocus() ? 2 : 1;
        p.setPen(QPen(look.border, pen));
        p.setBrush(look.fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2),
                          theme::RADIUS, theme::RADIUS);
    }
    QLineEdit::paintEvent(event);
}

void TextInput::set_text(std::string_view value) {
    auto q = qs(value);
    // QLineEdit::setText() moves the cursor to the end and clears the selection and the undo
    // history, so writing back the same text on a render would disturb someone typing.
    if (text() != q) {
        setText(q);
    }
}

void TextInput::set_placeholder(std::string_view value) {
    auto q = qs(value);
    if (placeholderText() != q) {
        setPlaceholderText(q);
    }
}

// The theme's colours are read once, here; after that only set_colours() changes them.
Box::Box(QWidget* parent)
    : QWidget(parent),
      background_(theme::palette().card),
      border_(theme::palette().border),
      radius_(theme::RADIUS) {}

void Box::set_colours(QColor background, QColor border) {
    if (background == background_ && border == border_) {
        return;
    }
    background_ = background;
    border_ = border;
    update();
}

void Box::set_radius(int radius) {
    radius_ = radius;
    update();
}

void Box::set_shadow(bool shadow) {
    shadow_ = shadow;
    update();
}

void Box::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (shadow_) {
        // A soft edge below the box; the box itself covers the rest.
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 40));
            p.drawRoundedRect(r.adjusted(0, i, 0, 0), radius_ + i, radius_ + i);
        }
        // The box gives up its lowest 3 px so the shadow can be seen there: in a widget 100 px
        // high its outline ends at 96.5 instead of 99.5.
        r.adjust(0, 0, 0, -3);
    }
    p.setBrush(background_);
    p.setPen(QPen(border_, 1));
    p.drawRoundedRect(r, radius_, radius_);
}

QWidget* rule(QWidget* parent) {
    auto* line = new Box(parent);
    line->setFixedHeight(1);
    line->set_radius(0);
    // At a height of 1 px only the border is left to see, so it carries the colour of the line.
    line->set_colours(theme::palette().border, theme::palette().border);
    return line;
}

ListLayout::ListLayout(QWidget* parent) : QLayout(parent) {
    // Clears the margins the style would give a layout, so the items reach its edges.
    setContentsMargins(0, 0, 0, 0);
}

ListLayout::~ListLayout() {
    for (auto* item : items_) {
        // The layout owns its items but not the widgets in them, which belong to their parent
        // widget.
        delete item;
    }
}

// Both place the items anew, as Qt's own layouts do: the same widgets in
// another order are otherwise left where they were.
void ListLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* ListLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Hands the item over to the caller, who must delete it. The null returned once nothing is left is
// what ends the loop in clear_layout().
QLayoutItem* ListLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

int ListLayout::heightForWidth(int width) const {
    // A trial run that moves nothing. As setGeometry() uses the same code, the height promised for
    // a width is the height then used.
    return arrange(QRect(0, 0, width, 0), false);
}

void ListLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

FlowLayout::FlowLayout(QWidget* parent, int gap, bool equal_heights)
    : ListLayout(parent), gap_(gap), equal_heights_(equal_heights) {}

// The largest single item sets the minimum, not their sum, because each can go on a line of its
// own.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (auto* item : items_) {
        size = size.expandedTo(item->minimumSize());
    }
    auto m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    auto area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    std::vector<std::pair<QLayoutItem*, QRect>> line;
    // Items wait in `line` until it is full, because with equal_heights_ each gets the height of
    // the tallest, known only at the end.
    auto end_line = [&] {
        if (apply) {
            for (auto& [item, place] : line) {
                if (equal_heights_) {
                    place.setHeight(line_height);
                }
                item->setGeometry(place);
            }
        }
        line.clear();
    };
    for (auto* item : items_) {
        // A hidden widget's item is empty and takes neither room nor a gap.
        if (item->isEmpty()) {
            continue;
        }
        auto hint = item->sizeHint();
        // The first item of a line stays there even if it is too wide, so no line is left empty.
        // In an area 200 px wide with a gap of 8 and items of 90, the second ends at 188; the
        // third would start at 196 and end at 286, so it opens a new line.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            end_line();
            x = area.x();
            y += line_height + gap_;
            line_height = 0;
        }
        line.emplace_back(item, QRect(QPoint(x, y), hint));
        x += hint.width() + gap_;
        line_height = std::max(line_height, hint.height());
    }
    end_line();
    // The top margin is already in `y`, which started at the top of the area; the bottom one is
    // added here.
    return y + line_height - rect.y() + contentsMargins().bottom();
}

HeaderLayout::HeaderLayout(QWidget* parent, QWidget* title, QWidget* controls, int gap)
    : ListLayout(parent), gap_(gap) {
    // The order is fixed: the other methods take item 0 as the title and item 1 as the controls.
    addWidget(title);
    addWidget(controls);
}

namespace {

// The width of an item on one line; a wrapping label's is its text's.
int natural_width(QLayoutItem* item) {
    // The size hint of a WrappingLabel stops at about 80 characters, so the text itself is
    // measured to learn whether it fits on one line.
    if (const auto* l = qobject_cast<const QLabel*>(item->widget());
        l != nullptr && l->wordWrap()) {
        return l->fontMetrics().horizontalAdvance(l->text()) + 2 * l->margin() + 1;
    }
    return item->sizeHint().width();
}

int height_at(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

bool HeaderLayout::wraps(int width) const {
    if (items_.size() < 2 || items_[1]->isEmpty()) {
        return false;
    }
    // With a title of 150, a gap of 12 and controls of 80 the row needs 242: at that width it
    // stays on one line, at 241 the controls go below. Without visible controls it never wraps.
    return natural_width(items_[0]) + gap_ + items_[1]->sizeHint().width() > width;
}

QSize HeaderLayout::sizeHint() const {
    QSize size;
    for (auto* item : items_) {
        if (!item->isEmpty()) {
            const int width = natural_width(item);
            size = {size.width() + (size.width() > 0 ? gap_ : 0) + width,
                    std::max(size.height(), height_at(item, width))};
        }
    }
    return size;
}

QSize HeaderLayout::minimumSize() const {
    QSize size;
    for (auto* item : items_) {
        if (!item->isEmpty()) {
            // The wider of the two counts, not their sum, as the controls can move below the
            // title.
            size = size.expandedTo(item->minimumSize());
        }
    }
    return size;
}

int HeaderLayout::arrange(const QRect& rect, bool apply) const {
    if (items_.empty()) {
        return 0;
    }
    auto* title = items_[0];
    auto* controls = items_.size() > 1 && !items_[1]->isEmpty() ? items_[1] : nullptr;
    const int width = rect.width();
    if (controls == nullptr) {
        const int h = height_at(title, width);
        if (apply) {
            title->setGeometry(QRect(rect.x(), rect.y(), width, h));
        }
        return h;
    }
    const QSize controls_hint = controls->sizeHint();
    if (!wraps(width)) {
        // The title gets all the width the controls and the gap leave, which pushes the controls
        // to the right edge. The lower of the two is centred on the height of the line.
        const int title_width = width - gap_ - controls_hint.width();
        const int title_height = height_at(title, title_width);
        const int line = std::max(title_height, controls_hint.height());
        if (apply) {
            title->setGeometry(
                QRect(rect.x(), rect.y() + (line - title_height) / 2, title_width, title_height));
            controls->setGeometry(QRect(rect.x() + width - controls_hint.width(),
                                        rect.y() + (line - controls_hint.height()) / 2,
                                        controls_hint.width(), controls_hint.height()));
        }
        return line;
    }
    const int title_height = height_at(title, width);
    // Stacked, they are only half a gap apart: a title 20 px high with a gap of 12 puts the
    // controls at 26.
    const int below = title_height + gap_ / 2;
    if (apply) {
        title->setGeometry(QRect(rect.x(), rect.y(), width, title_height));
        controls->setGeometry(QRect(rect.x(), rect.y() + below,
                                    std::min(controls_hint.width(), width),
                                    controls_hint.height()));
    }
    return below + controls_hint.height();
}

// The holder starts without a parent, so the caller has to place it in a layout or give it one.
// Adding the buttons makes them its children, and they are deleted with it.
QWidget* button_flow(std::initializer_list<QWidget*> buttons, int gap) {
    auto* holder = new QWidget;
    auto* flow = new FlowLayout(holder, gap);
    for (auto* b : buttons) {
        flow->addWidget(b);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes the layout around the holder ask for its height at the given width, which grows when
    // the buttons wrap.
    policy.setHeightForWidth(true);
    holder->setSizePolicy(policy);
    return holder;
}

ProgressTrack::ProgressTrack(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
}

void ProgressTrack::set_fraction(float fraction) {
    if (fraction != fraction_) {
        fraction_ = fraction;
        update();
    }
}

void ProgressTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    qreal r = height() / 2.0;
    p.setBrush(theme::palette().muted);
    p.drawRoundedRect(rect(), r, r);
    // The fraction is meant to lie between 0 and 1 and is not clamped: 0.25 of a track 200 px wide
    // fills 50, and 0 or less draws no bar.
    if (fraction_ > 0) {
        p.setBrush(theme::palette().primary);
        p.drawRoundedRect(QRectF(0, 0, width() * static_cast<qreal>(fraction_), height()), r, r);
    }
}

QSize ScrollContent::minimumSizeHint() const {
    QSize hint = QWidget::minimumSizeHint();
    if (layout() != nullptr && layout()->hasHeightForWidth()) {
        // The minimum height of such a layout need not be the one for the width the content really
        // gets. With 0 here, the height the scroll area gives follows from heightForWidth() at the
        // real width.
        hint.setHeight(0);
    }
    return hint;
}

void see_through(QScrollArea* scroll, QWidget* content) {
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Content wider than the view cannot be scrolled to, so it has to wrap or shorten its text.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // Only the controls inside take the focus: the area would be a Tab stop
    // that shows nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Both fill themselves by default (the scroll area turns it on for its
    // widget), covering the frame they sit in.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the fill on.
    content->setAutoFillBackground(false);
}

// Empties the layout but keeps the layout itself. Widgets are deleted at once, not by
// deleteLater(), so no pointer to them may be used afterwards.
void clear_layout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            delete w;
        } else if (auto* inner = item->layout()) {
            // A nested layout is its own item, so it is only emptied here, and the delete below
            // frees it once.
            clear_layout(inner);
        }
        delete item;
    }
}

QVBoxLayout* column(QWidget* parent, int margin, int gap) {
    // With a parent given, the constructor installs this as the parent's layout, so the parent
    // must not have one yet.
    auto* l = new QVBoxLayout(parent);
    l->setContentsMargins(margin, margin, margin, margin);
    l->setSpacing(gap);
    return l;
}

QHBoxLayout* row(QWidget* parent, int margin, int gap) {
    auto* l = new QHBoxLayout(parent);
    l->setContentsMargins(margin, margin, margin, margin);
    l->setSpacing(gap);
    return l;
}

}  // namespace frontend::widgets
