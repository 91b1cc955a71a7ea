#pragma once

// A select with a searchable list: a button that shows the chosen text and
// opens a popup with a search field above the list of items. The search
// keeps the items whose lower-cased text starts with the lower-cased query,
// in list order. The selection is kept apart from the list: replacing the
// items leaves it as it was until the owner sets it.

#include <QAbstractListModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frontend::select {

// The list model behind a select: every item offered, and the items the
// current search shows.
class VersionList {
  public:
    VersionList() = default;
    explicit VersionList(std::vector<std::string> items);

    const std::vector<std::string>& items() const { return items_; }
    const std::vector<std::string>& matched_items() const { return matched_; }
    bool contains(std::string_view item) const;

    // Narrows `matched_items` to the items that begin with `query`, compared
    // after the full Unicode lower-case mapping of both; an empty query
    // matches every item.
    void search(std::string_view query);

  private:
    std::vector<std::string> items_;
    std::vector<QString> lowered_;
    std::vector<std::string> matched_;
};

// Shows the matched items of a `VersionList` to a list view.
class VersionListModel final : public QAbstractListModel {
  public:
    explicit VersionListModel(QObject* parent);
    void reset(const VersionList* list);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    const VersionList* list_ = nullptr;
};

class SearchableSelect final : public QWidget {
  public:
    explicit SearchableSelect(QWidget* parent);
    ~SearchableSelect() override;

    // Replaces the whole list; the search starts again from every item.
    void set_list(VersionList list);
    const VersionList& list() const { return list_; }

    const std::optional<std::string>& selection() const { return selection_; }
    void set_selection(std::optional<std::string> value);

    // Called when the user confirms a choice in the popup: with the chosen
    // item, which is then already the selection, or with none when the
    // search shows nothing to choose.
    void on_confirm(std::function<void(const std::optional<std::string>&)> handler) {
        confirm_ = std::move(handler);
    }

    // Texts of the closed select with nothing chosen, of the search field and
    // of a list that shows nothing.
    void set_texts(std::string_view placeholder, std::string_view search_placeholder,
                   std::string_view empty_text);

    // The popup; open() shows it below the select with an empty search.
    void open();
    void close();
    bool is_open() const;
    QLineEdit* search_field() const { return search_; }
    QListView* list_view() const { return view_; }
    // Confirms the item in row `row` of the matched items.
    void confirm_row(int row);
    // The popup as it is drawn now, for pictures of the window.
    QWidget* popup() const { return popup_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void apply_search(const QString& query);
    void confirm_current();

    VersionList list_;
    std::optional<std::string> selection_;
    std::function<void(const std::optional<std::string>&)> confirm_;
    QString placeholder_;
    QWidget* popup_;
    QLineEdit* search_;
    QListView* view_;
    VersionListModel* model_;
    QLabel* empty_;
};

}  // namespace frontend::select
