/*
 * Implements a drop-down for choosing a version, with a hand-painted closed field and a popup that
 * holds a search field, a list and a text for no matches. A new list or typed text goes through
 * apply_search, which narrows the matches, resets the model and resizes the popup. A click or
 * Enter ends in confirm_row, which stores the value, closes the popup and tells the handler. The
 * model only points at the list the select owns, so it has to be reset after every change to the
 * matches.
 */
#include "frontend/select.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"

namespace frontend::select {

namespace {

constexpr int MAX_VISIBLE_ROWS = 8;
constexpr int ROW_HEIGHT = 24;

}  // namespace

VersionList::VersionList(std::vector<std::string> items) : items_(std::move(items)) {
    // lowered_ runs parallel to items_, one entry for the same index, so a search lowers only the
    // query.
    lowered_.reserve(items_.size());
    for (const auto& item : items_) {
        lowered_.push_back(widgets::qs(item).toLower());
    }
    matched_ = items_;
}

// Looks through all items, not just the current matches, and compares case exactly.
bool VersionList::contains(std::string_view item) const {
    return std::find(items_.begin(), items_.end(), item) != items_.end();
}

void VersionList::search(std::string_view query) {
    // QString's lower-casing applies the full mappings, which may lengthen a
    // text ("İ" becomes "i" and a combining dot).
    auto lowered = widgets::qs(query).toLower();
    matched_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Matches the start only: "1.2" finds "1.21.4" and "1.20.1", while "21" finds neither. The
        // original spelling is kept, in the list's order.
        if (lowered_[i].startsWith(lowered)) {
            matched_.push_back(items_[i]);
        }
    }
}

VersionListModel::VersionListModel(QObject* parent) : QAbstractListModel(parent) {}

void VersionListModel::reset(const VersionList* list) {
    // The reset makes attached views drop their indexes, the current row included, so a caller has
    // to choose the current row again. The list is not owned and must outlive its use here.
    beginResetModel();
    list_ = list;
    endResetModel();
}

int VersionListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent gives 0.
    if (parent.isValid() || list_ == nullptr) {
        return 0;
    }
    return static_cast<int>(list_->matched_items().size());
}

QVariant VersionListModel::data(const QModelIndex& index, int role) const {
    if (list_ == nullptr || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return widgets::qs(list_->matched_items()[static_cast<std::size_t>(index.row())]);
    }
    if (role == Qt::SizeHintRole) {
        // The same height apply_search multiplies by when it sizes the view; if they differed,
        // rows would be cut off or leave a gap.
        return QSize(0, ROW_HEIGHT);
    }
    return {};
}

SearchableSelect::SearchableSelect(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // A click on the select while its popup is open only closes the popup.
    setAttribute(Qt::WA_NoMouseReplay);
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* box = new widgets::Box(this);
    // Makes the box a top-level window while it stays the select's child, and so is still deleted
    // with it.
    box->setWindowFlags(Qt::Popup);
    box->set_radius(0);  // a window of its own: no corners to leave unpainted
    box->set_colours(theme::palette().panel, theme::palette().border);
    popup_ = box;
    auto* layout = widgets::column(popup_, theme::rem(0.25), theme::rem(0.25));
    search_ = new widgets::TextInput(popup_);
    // Lets eventFilter take the arrow, Enter and Escape keys before the field handles them.
    search_->installEventFilter(this);
    layout->addWidget(search_);
    view_ = new QListView(popup_);
    view_->setFrameShape(QFrame::NoFrame);
    auto view_palette = view_->palette();
    view_palette.setColor(QPalette::Base, theme::palette().panel);
    view_->setPalette(view_palette);
    view_->setUniformItemSizes(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Keeps the focus in the search field when a row is clicked.
    view_->setFocusPolicy(Qt::NoFocus);
    model_ = new VersionListModel(view_);
    // set_list assigns to this member in place, so the pointer stays good for the life of the
    // select.
    model_->reset(&list_);
    view_->setModel(model_);
    layout->addWidget(view_);
    empty_ = widgets::label(popup_, widgets::small_muted());
    empty_->setContentsMargins(theme::rem(0.5), theme::rem(0.25), theme::rem(0.5),
                               theme::rem(0.25));
    layout->addWidget(empty_);

    connect(search_, &QLineEdit::textChanged, this, &SearchableSelect::apply_search);
    connect(view_, &QListView::clicked, this,
            [this](const QModelIndex& index) { confirm_row(index.row()); });
}

SearchableSelect::~SearchableSelect() = default;

void SearchableSelect::set_list(VersionList list) {
    list_ = std::move(list);
    if (!search_->text().isEmpty()) {
        // Clearing the field runs the search, which matches everything.
        search_->blockSignals(true);
        search_->clear();
        search_->blockSignals(false);
    }
    apply_search({});
}

// Only changes what is shown: the handler is not called and the value is not checked against the
// list.
void SearchableSelect::set_selection(std::optional<std::string> value) {
    if (selection_ != value) {
        selection_ = std::move(value);
        update();
    }
}

void SearchableSelect::set_texts(std::string_view placeholder, std::string_view search_placeholder,
                                 std::string_view empty_text) {
    auto p = widgets::qs(placeholder);
    if (p != placeholder_) {
        placeholder_ = p;
        update();
    }
    auto sp = widgets::qs(search_placeholder);
    if (search_->placeholderText() != sp) {
        search_->setPlaceholderText(sp);
    }
    widgets::set_text(empty_, empty_text);
}

void SearchableSelect::apply_search(const QString& query) {
    list_.search(widgets::to_std(query));
    // The pointer is the same, but the matches behind it have changed, and the view learns of that
    // only through a reset.
    model_->reset(&list_);
    int rows = model_->rowCount();
    empty_->setVisible(rows == 0);
    view_->setVisible(rows > 0);
    // Three matches give 3 * 24 + 2 = 74 pixels; fourteen stop at eight rows, 194 pixels, and the
    // rest is scrolled.
    view_->setFixedHeight(std::min(rows, MAX_VISIBLE_ROWS) * ROW_HEIGHT + 2);
    if (rows > 0) {
        // Start on the chosen item when the search still shows it.
        int current = 0;
        if (selection_) {
            const auto& matched = list_.matched_items();
            auto it = std::find(matched.begin(), matched.end(), *selection_);
            if (it != matched.end()) {
                current = static_cast<int>(it - matched.begin());
            }
        }
        view_->setCurrentIndex(model_->index(current));
    }
    popup_->adjustSize();
}

void SearchableSelect::open() {
    if (popup_->isVisible()) {
        return;
    }
    search_->clear();
    // Clearing an already empty field emits no signal, so the search is run here too; it moves the
    // current row back to the selection.
    apply_search({});
    // The width and then the height must be settled before the place is worked out, as opening
    // upwards depends on the popup's height.
    popup_->setFixedWidth(std::max(width(), theme::rem(12)));
    popup_->adjustSize();
    auto below = mapToGlobal(QPoint(0, height() + 2));
    if (const auto* screen = this->screen()) {
        // Above the select when the popup would run off the screen's foot.
        auto area = screen->availableGeometry();
        // With the select at y 700 and 28 high, a popup of 240 on a screen from 0 to 800 would end
        // at 730 + 240 = 970, so it opens at 700 - 240 - 2 = 458. If it fits neither way it stays
        // below.
        if (below.y() + popup_->height() > area.bottom() &&
            mapToGlobal(QPoint(0, 0)).y() - popup_->height() - 2 >= area.top()) {
            below = mapToGlobal(QPoint(0, -popup_->height() - 2));
        }
    }
    popup_->move(below);
    popup_->show();
    search_->setFocus();
    if (auto current = view_->currentIndex(); current.isValid()) {
        view_->scrollTo(current);
    }
}

void SearchableSelect::close() {
    popup_->hide();
}

bool SearchableSelect::is_open() const {
    return popup_->isVisible();
}

void SearchableSelect::confirm_row(int row) {
    const auto& matched = list_.matched_items();
    std::optional<std::string> value;
    // A row outside the matches, such as the -1 from confirm_current, leaves the selection alone;
    // the popup still closes and the handler is called with no value.
    if (row >= 0 && static_cast<std::size_t>(row) < matched.size()) {
        value = matched[static_cast<std::size_t>(row)];
        set_selection(value);
    }
    close();
    // A copy: the handler may replace itself.
    if (auto handler = confirm_) {
        handler(value);
    }
}

void SearchableSelect::confirm_current() {
    auto current = view_->currentIndex();
    confirm_row(current.isValid() ? current.row() : -1);
}

bool SearchableSelect::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        int rows = model_->rowCount();
        int current = view_->currentIndex().isValid() ? view_->currentIndex().row() : -1;
        switch (key->key()) {
            case Qt::Key_Down:
            case Qt::Key_Up:
                if (rows > 0) {
                    int step = key->key() == Qt::Key_Down ? 1 : -1;
                    // Stops at both ends instead of wrapping. With no current row, Down goes from
                    // -1 to 0.
                    current = std::clamp(current + step, 0, rows - 1);
                    view_->setCurrentIndex(model_->index(current));
                    view_->scrollTo(model_->index(current));
                }
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                confirm_current();
                return true;
            case Qt::Key_Escape:
                // Closes without calling the handler, so the selection stays as it was.
                close();
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QSize SearchableSelect::sizeHint() const {
    return {theme::rem(12), 28};
}

void SearchableSelect::paintEvent(QPaintEvent*) {
    const auto& t = theme::palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the one-pixel outline falls on whole pixels and is not blurred.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill = isEnabled() ? t.input : t.muted;
    const bool ring = widgets::shows_keyboard_focus(this);
    p.setBrush(fill);
    // While the popup is open the focus is in its search field, so is_open() keeps the edge
    // highlighted. A keyboard focus ring replaces the edge altogether.
    const QPen edge(hasFocus() || is_open() ? t.primary : t.border, 1);
    p.setPen(ring ? QPen(Qt::NoPen) : edge);
    p.drawRoundedRect(r, theme::RADIUS, theme::RADIUS);
    if (ring) {
        widgets::paint_focus_ring(p, rect(), theme::RADIUS, fill);
    }

    int pad = theme::rem(0.5);
    int chevron = 10;
    // Keeps the text clear of the chevron, with padding on both sides of it; longer text is cut
    // with an ellipsis.
    QRect text_rect = rect().adjusted(pad, 0, -(pad + chevron + pad), 0);
    p.setFont(theme::font(theme::TEXT_BODY));
    p.setPen(selection_ ? t.foreground : t.muted_text);
    auto text = selection_ ? widgets::qs(*selection_) : placeholder_;
    p.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(text, Qt::ElideRight, text_rect.width()));

    // A small downward chevron at the right.
    qreal cx = width() - pad - chevron / 2.0;
    qreal cy = height() / 2.0;
    p.setPen(QPen(t.muted_text, 1.5));
    p.drawLine(QPointF(cx - 4, cy - 2), QPointF(cx, cy + 2));
    p.drawLine(QPointF(cx, cy + 2), QPointF(cx + 4, cy - 2));
}

void SearchableSelect::mousePressEvent(QMouseEvent* event) {
    if (isEnabled()) {
        open();
    }
    QWidget::mousePressEvent(event);
}

void SearchableSelect::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Down:
            // Returns without the base handler, which would pass the key on to the parent.
            open();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

}  // namespace frontend::select
