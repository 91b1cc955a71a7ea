/*
 * Turns an instance's status and tasks into short texts, fractions and painted shapes. Task lists
 * pass through `task_rows`, which reduces them to text and fraction pairs; the widget stores these
 * and compares them with the next set to decide whether to repaint. Measuring and painting share
 * their line breaking, `task_row_lines` for rows and `badge_lines` for badges, and one small font.
 * Changing the font, padding or wrapping on one side only would make the reserved height disagree
 * with what is drawn.
 */
#include "frontend/component/progress.hpp"

#include <fmt/format.h>

#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"
#include "i18n/text.hpp"

namespace frontend::component {

namespace {

using i18n::text::Text;
using S = msg::InstanceLiveStatus;

namespace texts {
constexpr Text AVAILABLE{"Available", "Доступен"};
constexpr Text INSTALLED{"Installed", "Установлен"};
constexpr Text OUTDATED{"Outdated", "Устарел"};
constexpr Text INSTALLING{"Installing", "Установка"};
constexpr Text FAILED{"Failed", "Ошибка"};
constexpr Text LAUNCHING{"Launching", "Запуск"};
constexpr Text RUNNING{"Running", "Запущен"};
constexpr Text ORPHANED{"Orphaned", "Не в каталоге"};
constexpr Text MEGABYTES{"MB", "МБ"};
constexpr i18n::text::Format<std::string> NO_ACCOUNT{"{}, no account", "{}, нет аккаунта"};
}  // namespace texts

QFont small_font() {
    return theme::font(theme::TEXT_SMALL);
}

}  // namespace

std::string status_label(const msg::InstanceView& view) {
    // Set by the visitor for the states whose label may carry the account hint: an installed
    // instance with the hint reads "Installed, no account", while a running one stays "Running".
    bool suffix = false;
    std::string label = std::visit(
        [&](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::Available>) {
                return texts::AVAILABLE.str();
            } else if constexpr (std::is_same_v<T, S::Installed>) {
                suffix = true;
                return texts::INSTALLED.str();
            } else if constexpr (std::is_same_v<T, S::Outdated>) {
                suffix = true;
                return texts::OUTDATED.str();
            } else if constexpr (std::is_same_v<T, S::Installing>) {
                return texts::INSTALLING.str();
            } else if constexpr (std::is_same_v<T, S::Failed>) {
                return texts::FAILED.str();
            } else if constexpr (std::is_same_v<T, S::Launching>) {
                return texts::LAUNCHING.str();
            } else if constexpr (std::is_same_v<T, S::Running>) {
                return texts::RUNNING.str();
            } else if constexpr (std::is_same_v<T, S::LaunchMessage>) {
                suffix = true;
                return s.message ? *s.message : std::string();
            } else {
                // Takes every alternative not named above, so a new status type would compile and
                // be labelled as orphaned until it gets its own branch.
                suffix = true;
                return texts::ORPHANED.str();
            }
        },
        view.status.value);
    if (suffix && view.account_hint) {
        return texts::NO_ACCOUNT(label);
    }
    return label;
}

std::string task_row_text(const msg::InstanceTaskView& task) {
    std::string label = task.label ? *task.label : std::string();
    if (task.total == 0) {
        return label;
    }
    // Caps the count so that 15 of 12 reads "12/12", in step with the bar, which
    // `progress_fraction` stops at full.
    auto done = std::min(task.current, task.total);
    std::string progress = task.counts_bytes ? megabytes_line(done, task.total)
                                             : fmt::format("{}/{}", done, task.total);
    // `task_row_lines` finds the figures by this exact separator, so it must stay equal to
    // `SEPARATOR`.
    return fmt::format("{} \u00b7 {}", label, progress);
}

std::string megabytes_line(std::uint64_t done, std::uint64_t total) {
    constexpr float MIB = 1048576.0F;
    return fmt::format("{:.1f} / {:.1f} {}", static_cast<float>(done) / MIB,
                       static_cast<float>(total) / MIB, texts::MEGABYTES.get());
}

float progress_fraction(std::uint64_t done, std::uint64_t total) {
    // Also keeps 0/0 from giving NaN: NaN never equals itself, so `set_tasks` would see changed
    // rows on every call.
    if (total == 0) {
        return 0;
    }
    return std::min(1.0F, static_cast<float>(done) / static_cast<float>(total));
}

float task_fraction(const msg::InstanceTaskView& task) {
    return progress_fraction(task.current, task.total);
}

// The pointers lead into the list itself and hold only while it lives unchanged. A null list gives
// an empty result.
std::vector<const msg::InstanceTaskView*> unfinished_tasks(
    const msg::SharedList<msg::InstanceTaskView>& tasks) {
    std::vector<const msg::InstanceTaskView*> out;
    if (tasks) {
        for (const auto& t : *tasks) {
            if (!t.finished) {
                out.push_back(&t);
            }
        }
    }
    return out;
}

// The result points inside `status`, so it must not be kept after the status is replaced or
// destroyed.
const msg::SharedList<msg::InstanceTaskView>* busy_tasks(const msg::InstanceLiveStatus& status) {
    if (const auto* i = status.get_if<S::Installing>()) {
        return &i->tasks;
    }
    if (const auto* l = status.get_if<S::Launching>()) {
        return &l->tasks;
    }
    return nullptr;
}

std::vector<TaskProgressRows::Row> task_rows(const msg::SharedList<msg::InstanceTaskView>& tasks) {
    std::vector<TaskProgressRows::Row> rows;
    for (const auto* t : unfinished_tasks(tasks)) {
        rows.push_back({widgets::qs(task_row_text(*t)), task_fraction(*t)});
    }
    return rows;
}

void badge_lines(QTextLayout& layout, const QString& text, int width) {
    widgets::wrap_lines(layout, text, small_font(), badge_text_width(width), Qt::AlignHCenter);
}

int badge_text_width(int width) {
    // The floor of 1 keeps the wrapping width positive when a badge is narrower than its own
    // padding.
    return std::max(1, width - 2 * theme::rem(0.5));
}

int badge_height(const QString& text, int width) {
    QFontMetrics m(small_font());
    QTextLayout layout;
    badge_lines(layout, text, width);
    // Empty text still takes the height of one line, and text of three or more lines is measured
    // as two, as `paint_badge` shows it.
    int lines = std::clamp(layout.lineCount(), 1, 2);
    return std::max(BADGE_MIN_HEIGHT, lines * m.lineSpacing() + 2 * theme::rem(0.25));
}

void paint_badge(QPainter& p, const QRect& rect, const QString& text, const QColor& background,
                 int radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(rect, radius, radius);
    p.setPen(theme::palette().foreground);
    p.setFont(small_font());
    auto inner =
        rect.adjusted(theme::rem(0.5), theme::rem(0.25), -theme::rem(0.5), -theme::rem(0.25));
    QTextLayout layout;
    // Takes the full badge width, because `badge_lines` subtracts the padding itself; passing
    // `inner.width()` would subtract it twice.
    badge_lines(layout, text, rect.width());
    // At most two lines, centred; the rest is clipped.
    int h = 0;
    if (layout.lineCount() > 0) {
        // The last visible line: index 0 for one line, 1 for two or more. Its bottom edge is the
        // height of the shown text, rounded up so the clip doesn't shave the last pixel row.
        const QTextLine last = layout.lineAt(std::min(layout.lineCount(), 2) - 1);
        h = static_cast<int>(std::ceil(last.y() + last.height()));
    }
    QRect area(inner.x(), inner.center().y() - h / 2, inner.width(), h);
    // `draw` paints the whole layout, so this clip is what hides the third line and beyond.
    p.setClipRect(area);
    layout.draw(&p, area.topLeft());
    p.restore();
}

namespace {

const QString SEPARATOR = QStringLiteral(" \u00b7 ");
const QString ELLIPSIS = QStringLiteral("\u2026");

// The text's room inside a row `width` wide.
int text_width(int width) {
    return std::max(width - 2 * theme::rem(0.5), 1);
}

int row_height(const QStringList& lines) {
    if (lines.size() <= 1) {
        return TASK_ROW_HEIGHT;
    }
    const QFontMetrics m(small_font());
    // The 6 spare pixels end up half above and half below the text, which is centred when painted:
    // with a line spacing of 16, two lines give 38, leaving 3 on each side.
    return std::max<int>(TASK_ROW_HEIGHT, static_cast<int>(lines.size()) * m.lineSpacing() + 6);
}

}  // namespace

// Fills the first line with whole words of the label, then sets the remaining words and the
// figures on the second. If only two words fit, "Downloading game assets · 3/12" becomes
// "Downloading game" and "assets · 3/12".
QStringList task_row_lines(const QString& text, int width) {
    QFontMetrics m(small_font());
    if (m.horizontalAdvance(text) <= width) {
        return {text};
    }
    // The figures say how far the task is; the label gives way first.
    const qsizetype at = text.lastIndexOf(SEPARATOR);
    // Cuts at the last separator, so a label holding one survives: "a · b · 3/12" splits into "a ·
    // b" and "3/12". Without a separator the whole text is the label.
    const QString label = at < 0 ? text : text.left(at);
    const QString figures = at < 0 ? QString() : text.mid(at + SEPARATOR.size());
    const QStringList words = label.split(QLatin1Char(' '));
    QString first;
    qsizetype taken = 0;
    for (; taken < words.size(); ++taken) {
        QString longer = first.isEmpty() ? words[taken] : first + QLatin1Char(' ') + words[taken];
        if (m.horizontalAdvance(longer) > width) {
            break;
        }
        // Replaced only after the longer text has passed the width test, so `first` stays the
        // longest run of words that fits.
        first = std::move(longer);
    }
    if (taken == 0) {
        // A first word wider than the row.
        first = m.elidedText(words[0], Qt::ElideRight, width);
        // Counts the shortened word as used, or it would appear again on the second line.
        // `words[0]` exists even for an empty label, since `split` then returns one empty string.
        taken = 1;
    }
    const QString rest = words.mid(taken).join(QLatin1Char(' '));
    QString second;
    if (rest.isEmpty()) {
        // The whole label went on the first line, so the figures stand alone, without the
        // separator.
        second = m.elidedText(figures, Qt::ElideRight, width);
    } else if (figures.isEmpty()) {
        second = m.elidedText(rest, Qt::ElideRight, width);
    } else {
        const QString tail = SEPARATOR + figures;
        // Reserves the figures' width first and shortens only the label's remainder. The floor of
        // 0 covers figures wider than the row.
        const QString shortened =
            m.elidedText(rest, Qt::ElideRight, std::max(width - m.horizontalAdvance(tail), 0));
        if (shortened.isEmpty() || shortened == ELLIPSIS) {
            // No room beside the figures for any of the label: it ends on the
            // first line.
            first = m.elidedText(label, Qt::ElideRight, width);
            second = m.elidedText(figures, Qt::ElideRight, width);
        } else {
            second = shortened + tail;
        }
    }
    // Happens when one overlong word is all there is; returning a single line keeps the row at its
    // basic height.
    if (second.isEmpty()) {
        return {first};
    }
    return {first, second};
}

int task_row_height(const QString& text, int width) {
    return row_height(task_row_lines(text, text_width(width)));
}

int paint_task_row(QPainter& p, QPoint at, int width, const QString& text, float fraction) {
    const auto lines = task_row_lines(text, text_width(width));
    const QRect rect(at, QSize(width, row_height(lines)));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = theme::palette();
    // Half a pixel inwards puts the 1-pixel outline on pixel centres, so it stays sharp under
    // antialiasing and inside the row.
    QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (fraction > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.progress_fill);
        p.drawRoundedRect(
            QRectF(r.x(), r.y(), r.width() * static_cast<qreal>(fraction), r.height()),
            theme::RADIUS, theme::RADIUS);
    }
    // The outline comes after the fill and without a brush; otherwise the fill would cover it, or
    // the old brush would flood the whole row.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(t.muted, 1));
    p.drawRoundedRect(r, theme::RADIUS, theme::RADIUS);
    p.setPen(t.foreground);
    p.setFont(small_font());
    auto inner = rect.adjusted(theme::rem(0.5), 0, -theme::rem(0.5), 0);
    p.setClipRect(inner);
    const QFontMetrics m(small_font());
    // Centres the block of lines: one line of spacing 16 in a row of 22 starts 3 pixels down.
    int y = inner.y() + (inner.height() - static_cast<int>(lines.size()) * m.lineSpacing()) / 2;
    for (const auto& line : lines) {
        p.drawText(QRect(inner.x(), y, inner.width(), m.lineSpacing()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, line);
        y += m.lineSpacing();
    }
    p.restore();
    return rect.height();
}

TaskProgressRows::TaskProgressRows(QWidget* parent) : QWidget(parent) {}

void TaskProgressRows::set_tasks(const msg::SharedList<msg::InstanceTaskView>& tasks) {
    auto rows = task_rows(tasks);
    if (rows == rows_) {
        return;
    }
    // Must be measured before the move below, because `heightForWidth` reads `rows_`.
    const int before = heightForWidth(width());
    rows_ = std::move(rows);
    // The layout is asked again only when the height changes, as when a row is added or its text
    // wraps. Progress alone needs just the repaint.
    if (heightForWidth(width()) != before) {
        updateGeometry();
    }
    update();
}

int TaskProgressRows::heightForWidth(int width) const {
    int h = 0;
    for (const auto& row : rows_) {
        // The gap goes between rows, not before the first: two one-line rows take 22 + 4 + 22 =
        // 48, and no rows take 0.
        h += (h > 0 ? TASK_ROW_GAP : 0) + task_row_height(row.text, width);
    }
    return h;
}

QSize TaskProgressRows::sizeHint() const {
    // Before the widget has a width, 200 stands in, so the text isn't wrapped against zero.
    return {200, heightForWidth(width() > 0 ? width() : 200)};
}

QSize TaskProgressRows::minimumSizeHint() const {
    // A width of 0 lets the layout squeeze the widget, while the height still covers the rows as
    // wrapped now.
    return {0, heightForWidth(width() > 0 ? width() : 200)};
}

void TaskProgressRows::paintEvent(QPaintEvent*) {
    QPainter p(this);
    int y = 0;
    for (const auto& row : rows_) {
        // Steps by the painted height plus the gap, matching `heightForWidth`; the gap after the
        // last row only moves `y` and draws nothing.
        y += paint_task_row(p, {0, y}, width(), row.text, row.fraction) + TASK_ROW_GAP;
    }
}

}  // namespace frontend::component
