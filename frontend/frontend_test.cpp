#include "frontend/frontend.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "frontend/quit_signals.hpp"
#include "testing/temp_dir.hpp"
#include "utils/logging.hpp"

namespace frontend {
namespace {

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

TEST(Start, AQuitSignalBeforeTheEventLoopRunsEndsIt) {
    ASSERT_TRUE(quit_signals::install().has_value());
    vantor::test::TemporaryDir dir;
    utils::logging::LogCapture capture;
    // The signal comes before the application exists; the loop must still end.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    int argc = 1;
    char name[] = "vantor-launcher";
    char* argv[] = {name, nullptr};
    auto queues = bridge::handle::create_queues();
    start(dir.path(), std::move(queues.backend_sender), std::move(queues.frontend_receiver), argc,
          argv);
    EXPECT_TRUE(capture.contains("INFO launcher_frontend - Received SIGTERM; quitting"));
}

}  // namespace
}  // namespace frontend

namespace frontend {
namespace {

// Messages queued before the window opens are taken once the event loop
// runs, so a QuitApp among them still ends it.
TEST(Start, TheBackendsQuitEndsTheEventLoop) {
    vantor::test::TemporaryDir dir;
    utils::logging::LogCapture capture;
    auto previous = utils::logging::level();
    utils::logging::set_level(utils::logging::Level::Debug);
    auto queues = bridge::handle::create_queues();
    queues.frontend_sender.send(bridge::message::to_frontend::AuthPromptCleared{});
    queues.frontend_sender.send(bridge::message::to_frontend::QuitApp{});
    int argc = 1;
    char name[] = "vantor-launcher";
    char* argv[] = {name, nullptr};
    start(dir.path(), std::move(queues.backend_sender), std::move(queues.frontend_receiver), argc,
          argv);
    utils::logging::set_level(previous);
    EXPECT_TRUE(capture.contains("DEBUG launcher_frontend - Backend message: AuthPromptCleared"));
    EXPECT_TRUE(capture.contains("DEBUG launcher_frontend - Backend message: QuitApp"));
    EXPECT_TRUE(capture.contains("INFO launcher_frontend - The backend stopped; quitting"));
}

}  // namespace
}  // namespace frontend
