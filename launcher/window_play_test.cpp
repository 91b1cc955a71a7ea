// The whole program in one process, as a player uses it: the real window
// over the two queues, the real backend service behind them, a published
// instance on a loopback backend. The tests click Install, Play and Kill by
// element id, and the machine's Java runs the game; a second run of the
// program on the same data directory finds the game the first one left.

#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <chrono>
#include <future>
#include <thread>

#include "backend/launch/play_test_support.hpp"
#include "frontend/frontend.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/ids.hpp"
#include "frontend/view.hpp"
#include "launcher/data_dir_lock.hpp"
#include "launcher/process_test_support.hpp"
#include "testing/process_state.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"
#include "utils/system/opener_test_support.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge::message::InstanceLiveStatus;

// One run of the program: the real window over a real backend service on
// the data directory, as start-up builds them.
struct Session {
    explicit Session(const fs::path& data) {
        auto queues = bridge::handle::create_queues();
        auto done = std::make_shared<std::promise<vantor::test::service::Result>>();
        finished = done->get_future();
        utils::runtime::spawn(
            backend_runtime.executor(),
            vantor::test::service::run_service(data, std::move(queues.backend_receiver),
                                               std::move(queues.frontend_sender), {}, done));
        entities.emplace(frontend::entity::create_entities(data, queues.backend_sender,
                                                           frontend::timers::qt_timers(), opener));
        pump.emplace(*entities, std::move(queues.frontend_receiver),
                     frontend::processor::App{[this] { ++quits; }});
        window = std::make_unique<frontend::MainWindow>(
            *entities, frontend::pages::instances::panel_extensions());
        window->resize(1280, 820);
        window->show();
        pump->drain();
        pump->start();
    }

    utils::runtime::Runtime backend_runtime{4};
    std::future<vantor::test::service::Result> finished;
    std::shared_ptr<vantor::test::RecordingOpener> opener =
        std::make_shared<vantor::test::RecordingOpener>();
    std::optional<frontend::entity::DataEntities> entities;
    int quits = 0;
    std::optional<frontend::MessagePump> pump;
    std::unique_ptr<frontend::MainWindow> window;
};

class WindowPlay : public vantor::test::service::PlayFixture {
  protected:
    // Turns the event loop until `done` holds or the time is up.
    bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            frontend::view::render_dirty_views();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    QAbstractButton* button(QWidget& window, const std::string& id) {
        for (auto* b : window.findChildren<QAbstractButton*>(QString::fromStdString(id))) {
            if (b->isVisible() && b->isEnabled()) {
                return b;
            }
        }
        return nullptr;
    }

    std::optional<bridge::message::InstanceView> shown(const frontend::entity::DataEntities& e) {
        for (const auto& view : e.instances.read().instances) {
            if (view.handle == handle) {
                return view;
            }
        }
        return std::nullopt;
    }

    // The player quits: the backend ends when asked and tells the window to
    // quit.
    void quit(Session& session) {
        session.entities->backend_sender.send(bridge::message::request::Shutdown{});
        ASSERT_EQ(session.finished.wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(pump_until([&] { return session.quits == 1; }, 20s));
    }

    // Installs from the window, plays a game that runs until the test lets
    // it go, and quits; gives the game's process id.
    std::optional<pid_t> play_held_and_quit() {
        const auto id = handle.as_str();
        Session session(data);
        QAbstractButton* install = nullptr;
        if (!pump_until(
                [&] { return (install = button(*session.window, frontend::ids::install(id))); })) {
            ADD_FAILURE() << "the published instance never offered Install";
            return std::nullopt;
        }
        install->click();
        QAbstractButton* again = nullptr;
        if (!pump_until(
                [&] { return (again = button(*session.window, frontend::ids::play_again(id))); })) {
            ADD_FAILURE() << "the installed game never ended";
            return std::nullopt;
        }
        vantor::test::write_text_file(game_dir() / "hold", "");
        again->click();
        if (!pump_until([&] { return button(*session.window, frontend::ids::kill(id)); }) ||
            !vantor::test::wait_until([&] { return fs::exists(game_dir() / "game.pid"); })) {
            ADD_FAILURE() << "the held game never showed as running";
            return std::nullopt;
        }
        pid_t game = std::stoi(vantor::test::read_text_file(game_dir() / "game.pid"));
        quit(session);
        return game;
    }
};

TEST_F(WindowPlay, AnInstanceIsInstalledAndPlayedFromTheWindow) {
    vantor::test::ui_application();
    Session session(data);
    auto& window = *session.window;
    auto& entities = *session.entities;

    const auto id = handle.as_str();
    QAbstractButton* install = nullptr;
    ASSERT_TRUE(pump_until([&] { return (install = button(window, frontend::ids::install(id))); }))
        << "the published instance never offered Install";
    install->click();

    // Install from the card launches the game once it is in place.
    auto ended_with_code = [&] {
        auto view = shown(entities);
        const auto* message =
            view ? view->status.get_if<InstanceLiveStatus::LaunchMessage>() : nullptr;
        return message && *message->message == "Minecraft exited with code 3";
    };
    ASSERT_TRUE(pump_until(ended_with_code)) << "the installed game never ended";
    EXPECT_NE(vantor::test::read_text_file(game_log()).find("hello from the game"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(data / "instances" / "pack" / "minecraft" / "mods" / "sodium.jar"));

    // Play again from the card: the instance goes through its launch and
    // ends the same way.
    QAbstractButton* again = nullptr;
    ASSERT_TRUE(
        pump_until([&] { return (again = button(window, frontend::ids::play_again(id))); }));
    fs::remove(game_log());
    again->click();
    bool left_the_message = false;
    ASSERT_TRUE(pump_until([&] {
        left_the_message = left_the_message || !ended_with_code();
        return left_the_message && ended_with_code();
    })) << "the second launch never ended";
    EXPECT_NE(vantor::test::read_text_file(game_log()).find("hello from the game"),
              std::string::npos);

    quit(session);
}

TEST_F(WindowPlay, AGameLeftRunningByAQuitIsShownRunningAtTheNextStartAndKilledFromItsCard) {
    vantor::test::ui_application();
    const auto id = handle.as_str();
    auto game = play_held_and_quit();
    ASSERT_TRUE(game);
    ASSERT_TRUE(vantor::test::process_runs(*game)) << "quitting ended the game";

    Session session(data);
    QAbstractButton* kill = nullptr;
    ASSERT_TRUE(pump_until([&] {
        return (kill = button(*session.window, frontend::ids::kill(id)));
    })) << "the card of the game that still runs offers no Kill";
    EXPECT_EQ(button(*session.window, frontend::ids::play(id)), nullptr);
    EXPECT_EQ(button(*session.window, frontend::ids::play_again(id)), nullptr);
    kill->click();
    EXPECT_TRUE(pump_until([&] {
        return button(*session.window, frontend::ids::play(id)) != nullptr;
    })) << "the card never offered Play once the game ended";
    EXPECT_TRUE(vantor::test::wait_until([&] { return !vantor::test::process_runs(*game); }))
        << "Kill did not end the game";
    EXPECT_FALSE(fs::exists(data / "running_games" / "pack.json"));
    quit(session);
}

// The game inherits nothing of the launcher's hold on its data directory: a
// launcher that quits while its game plays on leaves the directory to the
// next start, which takes it at once and watches that game again.
TEST_F(WindowPlay, AGameLeftRunningByAQuitLeavesTheDataDirectoryToTheNextLauncher) {
    vantor::test::ui_application();
    const auto id = handle.as_str();
    std::optional<pid_t> game;
    {
        // Held as the launcher holds it while it runs.
        auto held = data_dir_lock::take(data);
        ASSERT_TRUE(held && *held);
        game = play_held_and_quit();
    }
    ASSERT_TRUE(game);
    ASSERT_TRUE(vantor::test::process_runs(*game)) << "quitting ended the game";

    const auto output = data.parent_path() / "next-launcher";
    fs::create_directories(output);
    test::Launcher next(data.string(), output);
    ASSERT_TRUE(next.started());
    const auto watched = "The game of instance " + id + " still runs (process " +
                         std::to_string(*game) + "); it is watched again";
    EXPECT_TRUE(vantor::test::wait_until(
        [&] {
            return vantor::test::read_text_file(data / "logs" / "launcher.log").find(watched) !=
                   std::string::npos;
        },
        test::TIMEOUT))
        << next.standard_error();
    next.signal(SIGTERM);
    EXPECT_EQ(next.wait_exit(), 0) << next.standard_error();
    fs::remove(game_dir() / "hold");
}

}  // namespace
}  // namespace launcher
