#pragma once

// Keyboard focus navigation of one window. Tab and Shift+Tab move along the
// controls in reading order: each widget's children by their place on
// screen, rows top to bottom (widgets whose vertical extents overlap share a
// row), left to right within a row. While a dialog is open only the controls
// of the topmost one take part; nothing beneath a backdrop can take the
// focus. A focused control that Tab reaches inside a scroll area is scrolled
// into view, and when the focused control goes away the focus moves to its
// neighbour.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace frontend::focus {

class Navigator final : public QObject {
    Q_OBJECT

  public:
    // Serves `window`, which calls `move` from its focusNextPrevChild.
    explicit Navigator(QWidget* window);

    // The controls Tab visits now, in order.
    std::vector<QWidget*> chain() const;
    // Moves the focus as Tab (`next`) or Shift+Tab does; false when there
    // is no control to move to.
    bool move(bool next);

    // Called by a dialog's backdrop as it is shown and hidden: the focus
    // goes to the dialog's first control, and back to the control that
    // opened it when it closes.
    static void dialog_shown(QWidget* dialog);
    static void dialog_hidden(QWidget* dialog);

  private:
    enum class Pending { Neighbour, Dialog, Opener };

    static Navigator* of(QWidget* widget);
    QWidget* topmost_dialog() const;
    void focus_changed(QWidget* old, QWidget* now);
    // Runs once the render under way has settled.
    void schedule(Pending pending);
    void settle();
    void give_focus(QWidget* control, Qt::FocusReason reason);

    QWidget* window_;
    std::vector<QPointer<QWidget>> dialogs_;
    // Who had the focus as each open dialog was shown.
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> openers_;
    QPointer<QWidget> opener_;
    // The control that had the focus last, compared by address only: it may
    // be half destroyed when its loss is reported. Where it stood in the
    // chain then, and the chain around it.
    const QWidget* last_ = nullptr;
    int last_index_ = -1;
    std::vector<QPointer<QWidget>> last_chain_;
    std::optional<Pending> pending_;
};

}  // namespace frontend::focus
