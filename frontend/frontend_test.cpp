/*
 * Exercises start-up and the event loop through their visible effects: log lines, applied
 * notifications and the pump's finished state. The quit tests put the cause of the quit in place
 * first and then call start() through a small wrapper that blocks until the loop ends. The pump
 * tests skip start() and turn the loop by hand with processEvents(), so they can look at the state
 * between turns. The window size test calls a plain function against a table of displays. Signal
 * state belongs to the whole process, so a test that raises a signal relies on it being taken
 * before the next such test.
 */
#include "frontend/frontend.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "frontend/harness_test_support.hpp"
#include "frontend/quit_signals.hpp"
#include "frontend/timers_test_support.hpp"
#include "testing/temp_dir.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace frontend {
namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;

// The handler has to be in place before raise(), because the default action of SIGINT ends the
// process. raise() returns after the handler has run, so the signal can be read at once without
// waiting. The first take_pending() hands it out and clears it, and 0 means that nothing is
// pending.
TEST(QuitSignals, PendingSignalsAreTakenOnceAndInOrder) {
    ASSERT_TRUE(quit_signals::install().has_value());
    // Installing again changes nothing.
    ASSERT_TRUE(quit_signals::install().has_value());
    EXPECT_GE(quit_signals::read_end(), 0);
    EXPECT_EQ(quit_signals::take_pending(), 0);

    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(quit_signals::take_pending(), SIGINT);
    EXPECT_EQ(quit_signals::take_pending(), 0);
}

// Only the backend's sender and the frontend's receiver are moved out. The caller's Queues keeps
// the opposite ends alive while start() runs, so the loop's end comes from what the test set up
// and not from a dropped queue. The argument arrays are locals, which is enough because start()
// returns only when the loop is over.
void run_start(bridge::handle::Queues& queues, const std::filesystem::path& dir) {
    int argc = 1;
    char name[] = "vantor-launcher";
    char* argv[] = {name, nullptr};
    start(dir, std::move(queues.backend_sender), std::move(queues.frontend_receiver), argc, argv);
}

TEST(Start, AQuitSignalBeforeTheEventLoopRunsEndsIt) {
    ASSERT_TRUE(quit_signals::install().has_value());
    vantor::test::TemporaryDir dir;
    vantor::test::LogCapture capture;
    // The signal comes before the application exists; the loop must still end.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // Nothing is sent on these queues, so the raised signal alone can end the loop. If it were
    // lost, the test would hang here instead of failing an expectation.
    auto queues = bridge::handle::create_queues();
    run_start(queues, dir.path());
    EXPECT_TRUE(capture.contains("INFO launcher_frontend - Received SIGTERM; quitting"));
}

// Messages queued before the window opens are applied once the event loop
// runs, so a QuitApp among them still ends it, after the ones behind it.
TEST(Start, TheBackendsQuitAmongQueuedMessagesEndsTheEventLoop) {
    vantor::test::TemporaryDir dir;
    vantor::test::LogCapture capture;
    auto queues = bridge::handle::create_queues();
    queues.frontend_sender.send(
        fe::Notification{msg::share("first"), msg::NotificationLevel::Info});
    queues.frontend_sender.send(fe::QuitApp{});
    queues.frontend_sender.send(
        fe::Notification{msg::share("after quit"), msg::NotificationLevel::Info});
    run_start(queues, dir.path());
    // The checks look for each line anywhere in the log and do not compare positions. The last one
    // shows that a message behind QuitApp is still applied.
    EXPECT_TRUE(capture.contains("INFO launcher_frontend::processor - first"));
    EXPECT_TRUE(capture.contains("INFO launcher_frontend - The backend asked to quit"));
    EXPECT_TRUE(capture.contains("INFO launcher_frontend::processor - after quit"));
}

// The expected sizes fit 86% of the width and 85% of the height, held between 720 x 420 and 1280 x
// 820, then centred in the visible area. For 1024 x 640 that gives 880.64 x 544 at x = (1024 -
// 880.64) / 2 = 71.68. For 800 x 480 the share would be 688 x 408, so the minimum applies, and y =
// 25 + (455 - 420) / 2 = 42.5.
TEST(WindowBounds, FollowThePrimaryDisplay) {
    struct Case {
        std::optional<Display> display;
        QRectF bounds;
    };
    const Case cases[] = {
        {std::nullopt, {0, 0, 1180, 760}},
        {Display{{0, 0, 1920, 1080}, {0, 25, 1920, 1055}}, {320, 142.5, 1280, 820}},
        {Display{{0, 0, 1024, 640}, {0, 0, 1024, 640}}, {71.68, 48, 880.64, 544}},
        {Display{{0, 0, 800, 480}, {0, 25, 800, 455}}, {40, 42.5, 720, 420}},
        // The visible area is smaller than the smallest window.
        {Display{{0, 0, 800, 480}, {0, 25, 700, 400}}, {0, 25, 700, 400}},
    };
    for (const auto& c : cases) {
        auto b = window_bounds(c.display);
        // Values such as 880.64 have no exact binary form, so the comparison allows a tiny
        // difference.
        EXPECT_NEAR(b.x(), c.bounds.x(), 1e-6);
        EXPECT_NEAR(b.y(), c.bounds.y(), 1e-6);
        EXPECT_NEAR(b.width(), c.bounds.width(), 1e-6);
        EXPECT_NEAR(b.height(), c.bounds.height(), 1e-6);
    }
}

TEST(MessagePump, AppliesQueuedMessagesAtStartUpThenOnePerTurnInOrder) {
    vantor::test::ui_application();
    vantor::test::BackendDouble backend;
    auto clock = std::make_shared<vantor::test::ManualTimers>();
    auto entities = entity::create_entities("/tmp", backend.backend_sender, clock, nullptr);
    for (const char* text : {"one", "two", "three"}) {
        backend.send(fe::Notification{msg::share(text), msg::NotificationLevel::Error});
    }
    // The pump takes over the receiver, while the double keeps the sending end for the later
    // messages.
    MessagePump pump(entities, std::move(backend.frontend_receiver), {});
    EXPECT_EQ(pump.drain(), 3U);
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& e : entities.notifications.read().entries) {
            out.push_back(e.message);
        }
        return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two", "three"}));

    pump.start();
    backend.send(fe::Notification{msg::share("four"), msg::NotificationLevel::Error});
    backend.send(fe::Notification{msg::share("five"), msg::NotificationLevel::Error});
    EXPECT_EQ(texts().size(), 3U) << "nothing is applied on the sending thread";
    // The wake-up is posted, then each message takes a turn of its own.
    QApplication::processEvents();
    QApplication::processEvents();
    // Two turns must not be enough for both messages; this fails if the pump empties the whole
    // queue in one turn.
    EXPECT_LT(texts().size(), 5U);
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    // An empty queue is not a closed one: the pump stays unfinished as long as the sender exists.
    EXPECT_FALSE(pump.finished());

    backend.close();
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    EXPECT_TRUE(pump.finished());
}

TEST(MessagePump, AClosedQueueAtStartUpLeavesTheUpdateScreen) {
    vantor::test::ui_application();
    vantor::test::BackendDouble backend;
    // The sender is dropped before the pump exists, so drain() meets a queue that is both empty
    // and closed and must return 0 without waiting.
    backend.close();
    auto entities = entity::create_entities("/tmp", backend.backend_sender, nullptr, nullptr);
    MessagePump pump(entities, std::move(backend.frontend_receiver), {});
    EXPECT_EQ(pump.drain(), 0U);
    pump.start();
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    EXPECT_TRUE(pump.finished());
    // No UpdateState message ever arrived, so the state is still the one the entities started
    // with.
    ASSERT_TRUE(entities.update.read().state.has_value());
    EXPECT_TRUE(entities.update.read().state->is<msg::UpdateState::Checking>());
}

}  // namespace
}  // namespace frontend
