#include "frontend/focus.hpp"

#include <QApplication>
#include <QMetaObject>
#include <QScrollArea>
#include <algorithm>
#include <utility>

#include "frontend/theme.hpp"

namespace frontend::focus {

namespace {

bool takes_tab(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() &&
           w->focusProxy() == nullptr;
}

// The shown children of `parent` in reading order.
std::vector<QWidget*> reading_order(const QWidget* parent) {
    std::vector<QWidget*> kids;
    for (QObject* o : parent->children()) {
        if (o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (!w->isWindow() && w->isVisible()) {
                kids.push_back(w);
            }
        }
    }
    std::stable_sort(kids.begin(), kids.end(),
                     [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    for (std::size_t start = 0; start < kids.size();) {
        int bottom = kids[start]->y() + kids[start]->height();
        std::size_t end = start + 1;
        while (end < kids.size() && kids[end]->y() < bottom) {
            bottom = std::max(bottom, kids[end]->y() + kids[end]->height());
            ++end;
        }
        std::stable_sort(kids.begin() + static_cast<std::ptrdiff_t>(start),
                         kids.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        start = end;
    }
    return kids;
}

void collect(const QWidget* parent, std::vector<QWidget*>& out) {
    for (auto* child : reading_order(parent)) {
        if (takes_tab(child)) {
            out.push_back(child);
        }
        collect(child, out);
    }
}

std::vector<QWidget*> path_from_window(QWidget* w) {
    std::vector<QWidget*> path;
    for (; w != nullptr; w = w->parentWidget()) {
        path.push_back(w);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// Whether `a` is drawn above `b`: a later sibling lies above an earlier one
// (raising one moves it last), and whatever a widget holds lies above it.
bool above(QWidget* a, QWidget* b) {
    auto pa = path_from_window(a);
    auto pb = path_from_window(b);
    std::size_t i = 0;
    while (i < pa.size() && i < pb.size() && pa[i] == pb[i]) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    if (i == pa.size() || i == pb.size()) {
        return i == pb.size() && i < pa.size();
    }
    const auto& kids = pa[i - 1]->children();
    return kids.indexOf(pa[i]) > kids.indexOf(pb[i]);
}

int index_of(const std::vector<QWidget*>& chain, const QWidget* w) {
    auto it = std::find(chain.begin(), chain.end(), w);
    return it == chain.end() ? -1 : static_cast<int>(it - chain.begin());
}

}  // namespace

Navigator::Navigator(QWidget* window) : QObject(window), window_(window) {
    connect(static_cast<QApplication*>(QCoreApplication::instance()), &QApplication::focusChanged,
            this, &Navigator::focus_changed);
}

Navigator* Navigator::of(QWidget* widget) {
    return widget->window()->findChild<Navigator*>(QString(), Qt::FindDirectChildrenOnly);
}

QWidget* Navigator::topmost_dialog() const {
    QWidget* top = nullptr;
    for (const auto& d : dialogs_) {
        if (d && d->isVisible() && (top == nullptr || above(d, top))) {
            top = d;
        }
    }
    return top;
}

std::vector<QWidget*> Navigator::chain() const {
    std::vector<QWidget*> out;
    auto* dialog = topmost_dialog();
    collect(dialog != nullptr ? dialog : window_, out);
    return out;
}

bool Navigator::move(bool next) {
    QWidget* current = window_->focusWidget();
    if (current != nullptr && (!current->isVisible() || !current->isEnabled())) {
        // Asked as the focused control is hidden or disabled: the render
        // that does it is not over, so its neighbour is found afterwards.
        current->clearFocus();
        return true;
    }
    auto chain = this->chain();
    if (chain.empty()) {
        return false;
    }
    const int n = static_cast<int>(chain.size());
    const int at = index_of(chain, current);
    int target = 0;
    if (at < 0) {
        target = next ? 0 : n - 1;
    } else {
        target = (at + (next ? 1 : n - 1)) % n;
    }
    give_focus(chain[static_cast<std::size_t>(target)],
               next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void Navigator::give_focus(QWidget* control, Qt::FocusReason reason) {
    control->setFocus(reason);
    // Innermost first: an outer area then shows the inner one where it
    // has just been scrolled to.
    for (QWidget* p = control->parentWidget(); p != nullptr && p != window_;
         p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            // A small margin: a dialog taller than the window keeps as
            // much of its top in view as it can.
            area->ensureWidgetVisible(control, theme::rem(0.5), theme::rem(0.5));
        }
    }
}

void Navigator::dialog_shown(QWidget* dialog) {
    auto* self = of(dialog);
    if (self == nullptr) {
        return;
    }
    std::erase_if(self->dialogs_, [dialog](const auto& d) { return !d || d == dialog; });
    self->dialogs_.emplace_back(dialog);
    std::erase_if(self->openers_,
                  [dialog](const auto& e) { return !e.first || e.first == dialog; });
    QWidget* current = self->window_->focusWidget();
    bool outside = current != nullptr && !dialog->isAncestorOf(current);
    self->openers_.emplace_back(dialog, outside ? current : nullptr);
    self->schedule(Pending::Dialog);
}

void Navigator::dialog_hidden(QWidget* dialog) {
    auto* self = of(dialog);
    if (self == nullptr) {
        return;
    }
    std::erase_if(self->dialogs_, [dialog](const auto& d) { return !d || d == dialog; });
    QPointer<QWidget> opener;
    for (auto it = self->openers_.begin(); it != self->openers_.end(); ++it) {
        if (it->first == dialog) {
            opener = it->second;
            self->openers_.erase(it);
            break;
        }
    }
    QWidget* current = self->window_->focusWidget();
    if (current != nullptr && !dialog->isAncestorOf(current)) {
        return;
    }
    self->opener_ = opener;
    // Before the focus is cleared, so that its loss is not taken for a
    // control that went away.
    self->schedule(Pending::Opener);
    if (current != nullptr) {
        current->clearFocus();
    }
}

void Navigator::focus_changed(QWidget* old, QWidget* now) {
    if (now != nullptr) {
        if (now->window() != window_) {
            return;
        }
        last_ = now;
        auto chain = this->chain();
        last_index_ = index_of(chain, now);
        last_chain_.assign(chain.begin(), chain.end());
        return;
    }
    // Not when the window gave the focus to another one.
    if (old != nullptr && old == last_ && QApplication::activeWindow() == window_) {
        schedule(Pending::Neighbour);
    }
}

void Navigator::schedule(Pending pending) {
    if (pending == Pending::Neighbour && pending_.has_value()) {
        return;  // a dialog's own move comes first
    }
    const bool posted = pending_.has_value();
    pending_ = pending;
    if (!posted) {
        QMetaObject::invokeMethod(
            this, [this] { settle(); }, Qt::QueuedConnection);
    }
}

void Navigator::settle() {
    auto pending = std::exchange(pending_, std::nullopt);
    if (!pending) {
        return;
    }
    // The order is read from where the widgets are: the render's layouts
    // are placed first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto chain = this->chain();
    QWidget* current = window_->focusWidget();
    if (chain.empty()) {
        return;
    }
    switch (*pending) {
        case Pending::Dialog: {
            auto* dialog = topmost_dialog();
            if (dialog != nullptr && (current == nullptr || !dialog->isAncestorOf(current))) {
                give_focus(chain.front(), Qt::OtherFocusReason);
            }
            return;
        }
        case Pending::Opener: {
            auto opener = std::exchange(opener_, nullptr);
            if (current == nullptr) {
                give_focus(opener && index_of(chain, opener) >= 0 ? opener.data() : chain.front(),
                           Qt::OtherFocusReason);
            }
            return;
        }
        case Pending::Neighbour: {
            if (current != nullptr || QApplication::activeWindow() != window_ || last_index_ < 0) {
                return;
            }
            // The nearest control before the lost one that is still there
            // keeps its distance to the lost one's place.
            int at = last_index_;
            for (int j = last_index_ - 1; j >= 0; --j) {
                const auto& before = last_chain_[static_cast<std::size_t>(j)];
                if (int k = before ? index_of(chain, before) : -1; k >= 0) {
                    at = k + (last_index_ - j);
                    break;
                }
            }
            at = std::clamp(at, 0, static_cast<int>(chain.size()) - 1);
            give_focus(chain[static_cast<std::size_t>(at)], Qt::OtherFocusReason);
            return;
        }
    }
}

}  // namespace frontend::focus
