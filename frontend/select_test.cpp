/*
 * Checks the list search on its own, then the whole select as a user drives it. The search cases
 * run on a bare `VersionList`; the others share a fixture that puts a select in a shown window and
 * records what its confirm handler receives. Text and key presses go to the search field, and the
 * outcome is read back from the selection, the matched items, the popup and that record.
 */
#include "frontend/select.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "frontend/harness_test_support.hpp"

namespace frontend::select {
namespace {

using Items = std::vector<std::string>;

// Delivers the press directly and returns once it has been handled, so the next line of a test can
// already check its effect. The event may live on the stack because `sendEvent` does not take it
// over.
void key(QWidget* target, Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

TEST(VersionList, SearchKeepsItemsThatBeginWithTheQueryInListOrder) {
    VersionList list(
        {"1.21", "1.20.6", "1.2.5", "1.20", "b1.7.3", "1.20.1-pre1", "Ä-1", "Версия 2"});
    EXPECT_EQ(list.matched_items(), list.items()) << "a new list shows everything";
    struct Case {
        std::string query;
        Items matched;
    };
    // "7.3" finds nothing although "b1.7.3" contains it, since only beginnings count, and the
    // space in "1.20 " is part of the query, not trimmed.
    for (const auto& c : std::vector<Case>{
             {"1.20", {"1.20.6", "1.20", "1.20.1-pre1"}},
             {"B1", {"b1.7.3"}},
             {"1.2", {"1.21", "1.20.6", "1.2.5", "1.20", "1.20.1-pre1"}},
             {"", {"1.21", "1.20.6", "1.2.5", "1.20", "b1.7.3", "1.20.1-pre1", "Ä-1", "Версия 2"}},
             {"7.3", {}},
             {"ä", {"Ä-1"}},
             {"ВЕР", {"Версия 2"}},
             {"1.20 ", {}},
         }) {
        // One list serves all the cases, so a search has to start from the full items and not from
        // the last matches: "B1" must find "b1.7.3" right after "1.20" has hidden it.
        list.search(c.query);
        EXPECT_EQ(list.matched_items(), c.matched) << '"' << c.query << '"';
        EXPECT_EQ(list.items().size(), 8U) << "items are never dropped";
    }
}

TEST(VersionList, LowerCasingUsesTheFullMapping) {
    // "İ" lower-cases to "i" and a combining dot above: two characters.
    VersionList list({"İstanbul", "Istanbul"});
    // The query is already in lower case: i, the combining dot, s. "Istanbul" lower-cases to a
    // plain i followed by s, so it fails at the second character.
    list.search("i\u0307s");
    EXPECT_EQ(list.matched_items(), Items{"İstanbul"});
    list.search("İS");
    EXPECT_EQ(list.matched_items(), Items{"İstanbul"});
}

struct Select : ::testing::Test {
    // Declared before the widgets because members are built in order and a QWidget needs the
    // application to exist.
    QApplication& app = vantor::test::ui_application();
    QWidget window;
    SearchableSelect* select = new SearchableSelect(&window);
    std::vector<std::optional<std::string>> confirmed;
    void SetUp() override {
        window.resize(400, 300);
        window.show();
        select->setGeometry(10, 10, 200, 28);
        select->on_confirm([this](const std::optional<std::string>& v) { confirmed.push_back(v); });
    }
};

TEST_F(Select, ConfirmingAnItemSelectsItAndReportsIt) {
    select->set_list(VersionList({"1.21", "1.20.1", "1.20"}));
    EXPECT_FALSE(select->selection());
    select->open();
    ASSERT_TRUE(select->is_open());
    select->search_field()->setText("1.20");
    EXPECT_EQ(select->list().matched_items(), (Items{"1.20.1", "1.20"}));
    EXPECT_EQ(select->list_view()->model()->rowCount(), 2);
    // The row counts among the matches, not the full list: row 1 of "1.20.1", "1.20" is "1.20",
    // which is row 2 once the search is empty again.
    select->confirm_row(1);
    EXPECT_EQ(select->selection(), "1.20");
    EXPECT_FALSE(select->is_open());
    ASSERT_EQ(confirmed.size(), 1U);
    EXPECT_EQ(confirmed[0], "1.20");

    select->open();
    EXPECT_EQ(select->search_field()->text(), "") << "each opening searches afresh";
    EXPECT_EQ(select->list().matched_items().size(), 3U);
    EXPECT_EQ(select->list_view()->currentIndex().row(), 2) << "the chosen item is current";
}

TEST_F(Select, TheKeyboardMovesAndConfirms) {
    select->set_list(VersionList({"a1", "a2", "b1"}));
    select->open();
    select->search_field()->setText("A");
    EXPECT_EQ(select->list().matched_items(), (Items{"a1", "a2"}));
    key(select->search_field(), Qt::Key_Down);
    key(select->search_field(), Qt::Key_Down);  // stops at the last
    key(select->search_field(), Qt::Key_Return);
    EXPECT_EQ(select->selection(), "a2");

    select->open();
    select->search_field()->setText("zz");
    // `isVisibleTo` asks whether the view would show along with the popup, so the check is about
    // the view's own hiding.
    EXPECT_FALSE(select->list_view()->isVisibleTo(select->popup()));
    key(select->search_field(), Qt::Key_Return);
    EXPECT_EQ(select->selection(), "a2") << "nothing to choose keeps the selection";
    ASSERT_EQ(confirmed.size(), 2U);
    EXPECT_FALSE(confirmed[1].has_value()) << "a confirmation without a value";

    select->open();
    key(select->search_field(), Qt::Key_Escape);
    EXPECT_FALSE(select->is_open());
    // Still the two confirmations from before: Escape closes the popup without calling the
    // handler.
    EXPECT_EQ(confirmed.size(), 2U);
}

TEST_F(Select, ReplacingTheListLeavesTheSelectionToItsOwner) {
    select->set_list(VersionList({"x", "y"}));
    select->set_selection("y");
    select->open();
    select->search_field()->setText("x");
    // The new list arrives while the popup is open and a search is typed, and it no longer holds
    // the selected "y".
    select->set_list(VersionList({"z"}));
    EXPECT_EQ(select->selection(), "y");
    EXPECT_EQ(select->search_field()->text(), "");
    EXPECT_EQ(select->list().matched_items(), Items{"z"});
    EXPECT_TRUE(confirmed.empty()) << "only the user confirms";
}

}  // namespace
}  // namespace frontend::select
