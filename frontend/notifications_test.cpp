/*
 * Checks the notification list in two ways: the fixture tests act on the models directly with a
 * clock moved by hand, and the last test sends messages through a whole window and looks at the
 * resulting cards. Model updates deliver their events before returning, so a test can push,
 * advance the clock and read the list at once. Ids count from 0 in each set of entities, which is
 * why the expected lists can be written as plain numbers.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "frontend/component/notification.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/timers_test_support.hpp"
#include "i18n/text.hpp"

namespace frontend {
namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
using L = msg::NotificationLevel;
using std::chrono::seconds;

// Keeps the stored order, so comparisons with the result check the order of the entries as well as
// which ones are left.
std::vector<std::uint64_t> ids_of(const entity::NotificationEntries& n) {
    std::vector<std::uint64_t> out;
    for (const auto& e : n.entries) {
        out.push_back(e.id);
    }
    return out;
}

// The language is shared by the whole process, so the destructor puts English back for the tests
// that follow.
struct Notifications : ::testing::Test {
    Notifications() { vantor::test::ui_application(); }
    ~Notifications() override { i18n::text::set_lang(i18n::text::Lang::English); }
    std::shared_ptr<vantor::test::ManualTimers> clock =
        std::make_shared<vantor::test::ManualTimers>();
    vantor::test::BackendDouble backend;
    // Must stay below `clock` and `backend`: members are initialised in the order declared, and
    // this initialiser uses both.
    entity::DataEntities e =
        entity::create_entities("/tmp", backend.backend_sender, clock, nullptr);
    void push(const std::string& text, L level) {
        entity::push_notification(e.notifications, text, level);
    }
};

TEST_F(Notifications, AtMostFiveStayAndThePushedOutOnesDoNotComeBack) {
    for (int i = 0; i < 6; ++i) {
        push("n" + std::to_string(i), L::Info);
    }
    // Six pushes take ids 0 to 5; the limit of five drops the oldest, 0.
    EXPECT_EQ(ids_of(e.notifications.read()), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    clock->advance(seconds(5));
    EXPECT_TRUE(e.notifications.read().entries.empty());
    EXPECT_TRUE(e.notifications.read().timers.empty()) << "fired timers are released";
    push("later", L::Info);
    // The list is empty here, yet the next id is 6: it does not follow from the number of entries.
    EXPECT_EQ(ids_of(e.notifications.read()), std::vector<std::uint64_t>{6})
        << "ids are never reused";
}

TEST_F(Notifications, TimersDependOnTheLevel) {
    push("error", L::Error);
    push("warning", L::Warning);
    push("info", L::Info);
    push("success", L::Success);
    clock->advance(seconds(4));
    // At 4 s nothing has run out; at 5 s info and success go, and at 8 s the warning goes.
    EXPECT_EQ(ids_of(e.notifications.read()), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    clock->advance(seconds(1));
    EXPECT_EQ(ids_of(e.notifications.read()), (std::vector<std::uint64_t>{0, 1}));
    clock->advance(seconds(3));
    EXPECT_EQ(ids_of(e.notifications.read()), std::vector<std::uint64_t>{0});
    clock->advance(seconds(600));
    EXPECT_EQ(ids_of(e.notifications.read()), std::vector<std::uint64_t>{0}) << "errors stay";
}

TEST_F(Notifications, DismissingByHandBeforeTheTimerLeavesALateTimerHarmless) {
    int events = 0;
    // `sub` has to be kept in a variable, since the subscription ends when its handle goes.
    auto sub = e.notifications.subscribe<entity::NotificationsUpdatedEvent>(
        [&](const auto&) { ++events; });
    push("a", L::Info);
    push("b", L::Info);
    entity::dismiss_notification(e.notifications, 0);
    EXPECT_EQ(ids_of(e.notifications.read()), std::vector<std::uint64_t>{1});
    clock->advance(seconds(5));
    EXPECT_TRUE(e.notifications.read().entries.empty());
    // 2 + 1 + 2 = 5: the timer of entry 0 still raises an event although that entry was dismissed
    // before.
    EXPECT_EQ(events, 5) << "two pushes, the dismissal, and both timers";
}

TEST_F(Notifications, ATimerOfAModelThatIsGoneDoesNothing) {
    {
        // These models go at the end of the block, while the clock belongs to the fixture and is
        // advanced afterwards.
        auto other = entity::create_entities("/tmp", backend.backend_sender, clock, nullptr);
        entity::push_notification(other.notifications, "gone", L::Info);
    }
    clock->advance(seconds(5));  // must not crash
    SUCCEED();
}

TEST(NotificationColumn, CardsShowAboveTheUpdateScreenAndFollowTheLanguage) {
    vantor::test::UiHarness h(false);
    h.send(fe::Notification{msg::share("Disk almost full"), L::Warning});
    // With the warning as id 0 these take ids 1 to 12, so 8 to 12 remain.
    for (int i = 0; i < 12; ++i) {
        h.send(fe::Notification{msg::share("n"), L::Error});
    }
    h.settle();
    EXPECT_EQ(h.find("dismiss-notification-0"), nullptr) << "pushed out";
    auto* dismiss = h.find<QAbstractButton>("dismiss-notification-12");
    ASSERT_NE(dismiss, nullptr);
    EXPECT_TRUE(h.window->root().update_page().isVisible()) << "still on the update screen";
    EXPECT_EQ(dismiss->text(), "Dismiss");
    // The window's widget classes have no meta-object of their own: filter by type.
    auto widgets = h.window->root().notification_column().findChildren<QWidget*>();
    auto cards = std::count_if(widgets.begin(), widgets.end(), [](QWidget* w) {
        return dynamic_cast<component::NotificationCard*>(w) != nullptr;
    });
    EXPECT_EQ(cards, 5);
    // The column's right edge is 1 rem from the window's.
    auto column = h.window->root().notification_column().geometry();
    EXPECT_EQ(column.width(), 360);
    EXPECT_GT(column.height(), 100) << "five cards";
    // `QRect::right()` is left + width - 1, so the extra 1 is taken off to get the true gap in
    // pixels.
    EXPECT_EQ(h.window->root().width() - column.right() - 1, 14);

    h.send(vantor::test::settings_message("ru"));
    // Looked up again, because the earlier pointer may belong to a card replaced when the settings
    // arrived.
    dismiss = h.find<QAbstractButton>("dismiss-notification-12");
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->text(), "Закрыть");
    auto labels = dismiss->parentWidget()->findChildren<QLabel*>();
    bool level_shown =
        std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Ошибка"; });
    EXPECT_TRUE(level_shown);

    ASSERT_TRUE(h.click("dismiss-notification-12"));
    EXPECT_EQ(h.find("dismiss-notification-12"), nullptr);
    EXPECT_EQ(h.entities.notifications.read().entries.size(), 4U);
    // This test does not use the fixture, so it puts the language back itself.
    i18n::text::set_lang(i18n::text::Lang::English);
}

}  // namespace
}  // namespace frontend
