#pragma once

// An instance's live state in short: its status label, the solid badge that
// shows it, and one progress row per unfinished task. Shared by the instance
// card and the details panel.

#include <QColor>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/message.hpp"

namespace frontend::component {

namespace msg = bridge::message;

// "Installed", "Orphaned, no account", the launch message itself...
std::string status_label(const msg::InstanceView& view);

// "12.5 / 80.0 MB" ("МБ" in Russian): byte counts in mebibytes, one decimal.
std::string megabytes_line(std::uint64_t done, std::uint64_t total);
// done / total, at most 1; 0 when the total is unknown.
float progress_fraction(std::uint64_t done, std::uint64_t total);

// "label", "label · 3/12" or "label · 12.5 / 80.0 MB".
std::string task_row_text(const msg::InstanceTaskView& task);
float task_fraction(const msg::InstanceTaskView& task);
// The tasks that get a row, in list order.
std::vector<const msg::InstanceTaskView*> unfinished_tasks(
    const msg::SharedList<msg::InstanceTaskView>& tasks);
// The task list of an installing or launching instance; none otherwise.
const msg::SharedList<msg::InstanceTaskView>* busy_tasks(const msg::InstanceLiveStatus& status);

// Row and badge metrics; a row whose text takes two lines is taller.
inline constexpr int TASK_ROW_HEIGHT = 22;
inline constexpr int TASK_ROW_GAP = 4;       // 0.25 rem
inline constexpr int BADGE_MIN_HEIGHT = 28;  // 2 rem

// Painting shared by the widgets below and by cards that paint their own
// content.
void paint_badge(QPainter& painter, const QRect& rect, const QString& text,
                 const QColor& background, int radius);
// A task row's text as it fits `width` in the row's font: one line when it
// fits; else the label wraps onto a second line and is shortened with an
// ellipsis only when two lines are not enough. The figures stay whole, at the
// end of the last line.
QStringList task_row_lines(const QString& text, int width);
// The height of a row `width` wide with that text.
int task_row_height(const QString& text, int width);
// Paints a row `width` wide at `at`, as tall as `task_row_height` says, and
// returns that height: the text is wrapped once for both.
int paint_task_row(QPainter& painter, QPoint at, int width, const QString& text, float fraction);
// The height of a badge of `text` at `width`, at least 2 rem, two lines at most.
int badge_height(const QString& text, int width);
// The lines of a badge `width` wide, centred in the room inside its padding
// (`badge_text_width`); the first two are drawn.
void badge_lines(QTextLayout& layout, const QString& text, int width);
int badge_text_width(int width);

// One row per unfinished task; updating the tasks repaints, it builds nothing.
class TaskProgressRows final : public QWidget {
  public:
    struct Row {
        QString text;
        float fraction = 0;
        bool operator==(const Row&) const = default;
    };
    explicit TaskProgressRows(QWidget* parent = nullptr);
    void set_tasks(const msg::SharedList<msg::InstanceTaskView>& tasks);
    const std::vector<Row>& rows() const { return rows_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<Row> rows_;
};

std::vector<TaskProgressRows::Row> task_rows(const msg::SharedList<msg::InstanceTaskView>& tasks);

}  // namespace frontend::component
