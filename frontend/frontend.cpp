/*
 * Sets up the application, its theme and its main window, and brings backend messages onto the UI
 * thread. `start` creates the models first and hands them to both the pump and the window; a
 * posted call then drains and starts the pump once the event loop runs. From there the ready
 * callback posts to the UI thread, `schedule` queues at most one `step`, and `step` applies one
 * message and schedules the next. Ctrl+Q, a caught signal and the backend's request all end that
 * same loop.
 */
#include "frontend/frontend.hpp"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QString>
#include <QStyleFactory>
#include <algorithm>
#include <csignal>
#include <string_view>

#include "build_config/build_config.hpp"
#include "frontend/quit_signals.hpp"
#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"
#include "utils/system/logging.hpp"

namespace frontend {

namespace {

const utils::logging::Logger log("launcher_frontend");

std::string_view signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

// Read afresh on each call; without a screen the result is empty and `window_bounds` falls back to
// its fixed rectangle. The available geometry leaves out what the desktop reserves, such as
// panels.
std::optional<Display> primary_display() {
    auto* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    return Display{screen->geometry(), screen->availableGeometry()};
}

}  // namespace

QRectF window_bounds(const std::optional<Display>& display) {
    if (!display) {
        return {0, 0, 1180, 760};
    }
    double W = display->full.width();
    double H = display->full.height();
    // A 1366x768 display gives 1174.76 by 660.48, the 86 % share both ways. The 96 px margin is
    // the smaller one only below about 686 px: a height of 600 gives 504 rather than 516.
    double w = std::clamp(std::min(0.86 * W, W - 96), 720.0, 1280.0);
    double h = std::clamp(std::min(0.86 * H, H - 96), 420.0, 820.0);
    const auto& v = display->visible;
    // Applied after the clamp, so the visible area wins even over the lower limits.
    w = std::min(w, v.width());
    h = std::min(h, v.height());
    return {v.x() + v.width() / 2 - w / 2, v.y() + v.height() / 2 - h / 2, w, h};
}

void apply_theme() {
    // Fusion draws from the palette set below, which a platform's native style may partly ignore.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const auto& t = theme::palette();
    QPalette p;
    p.setColor(QPalette::Window, t.background);
    p.setColor(QPalette::WindowText, t.foreground);
    p.setColor(QPalette::Base, t.input);
    p.setColor(QPalette::AlternateBase, t.panel);
    p.setColor(QPalette::Text, t.foreground);
    p.setColor(QPalette::PlaceholderText, t.muted_text);
    p.setColor(QPalette::Button, t.button);
    p.setColor(QPalette::ButtonText, t.foreground);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.primary_foreground);
    p.setColor(QPalette::ToolTipBase, t.panel);
    p.setColor(QPalette::ToolTipText, t.foreground);
    p.setColor(QPalette::Light, t.border);
    p.setColor(QPalette::Midlight, t.border);
    p.setColor(QPalette::Mid, t.border);
    p.setColor(QPalette::Dark, t.background);
    p.setColor(QPalette::Shadow, Qt::black);
    // Setting a role without a group fills all groups, so the disabled colours have to come after
    // the general ones.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, t.muted_text);
    p.setColor(QPalette::Disabled, QPalette::WindowText, t.muted_text);
    p.setColor(QPalette::Disabled, QPalette::Text, t.muted_text);
    p.setColor(QPalette::Disabled, QPalette::Button, t.muted);
    QApplication::setPalette(p);
    QApplication::setFont(theme::font(theme::TEXT_BODY));
}

MessagePump::MessagePump(entity::DataEntities entities, bridge::handle::FrontendReceiver messages,
                         processor::App app)
    : entities_(std::move(entities)), messages_(std::move(messages)), app_(std::move(app)) {}

MessagePump::~MessagePump() {
    // No wake-up may reach this object once it is gone.
    messages_.on_ready({});
}

// Ends on an empty queue and on a closed one alike; telling them apart is left to `step`, which
// alone sets `finished_`.
std::size_t MessagePump::drain() {
    std::size_t applied = 0;
    while (auto message = messages_.try_recv()) {
        processor::Processor::process(entities_, std::move(*message), app_);
        ++applied;
    }
    return applied;
}

void MessagePump::start() {
    QPointer<MessagePump> self(this);
    // Runs on the sending thread: it only posts onto the UI thread.
    messages_.on_ready([self] {
        // Posted to the application rather than to the pump, which may be gone by then. `self` is
        // tested on the UI thread, where the pump is also destroyed, so it cannot vanish between
        // the test and the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) {
                    self->schedule();
                }
            },
            Qt::QueuedConnection);
    });
}

void MessagePump::schedule() {
    // However many wake-ups arrive before the step runs, they share one posted step.
    if (scheduled_ || finished_) {
        return;
    }
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { step(); }, Qt::QueuedConnection);
}

void MessagePump::step() {
    // Cleared before the message is applied, so that a wake-up or the `schedule` call below can
    // post the next step.
    scheduled_ = false;
    auto message = messages_.try_recv();
    if (message) {
        processor::Processor::process(entities_, std::move(*message), app_);
        // One message per turn: the next one waits for the following turn.
        schedule();
        return;
    }
    // An empty queue that is still open needs nothing here: the next wake-up schedules a step
    // again.
    if (message.error().kind == utils::channel::TryRecvError::Kind::Closed) {
        finished_ = true;
        messages_.on_ready({});
        log.info("The backend's queue closed; no more messages will arrive");
    }
}

MainWindow::MainWindow(entity::DataEntities entities, pages::instances::Extensions extensions) {
    setWindowTitle(widgets::qs(build_config::DISPLAY_NAME));
    setMinimumSize(720, 420);
    // Has to be a direct child of the window, the only place where `Navigator::of` looks for it.
    navigator_ = new focus::Navigator(this);
    // The callbacks below are handed on and may be called after the window is gone; they then do
    // nothing.
    QPointer<QMainWindow> self(this);
    pages::instances::WindowControl control{[self] {
                                                if (self) {
                                                    self->showMinimized();
                                                }
                                            },
                                            [self] {
                                                if (self) {
                                                    self->showNormal();
                                                    self->raise();
                                                    self->activateWindow();
                                                }
                                            }};
    root_ = new root::LauncherRoot(std::move(entities), std::move(control), std::move(extensions),
                                   this);
    setCentralWidget(root_);

    auto* quit = new QAction(this);
    quit->setObjectName("launcher::Quit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    // A shortcut works only once its action is added to a widget; being the action's parent is not
    // enough.
    addAction(quit);
}

// Qt passes Tab and Shift+Tab up from the focused widget to its window, so this override replaces
// Qt's own tab order for all the controls inside.
bool MainWindow::focusNextPrevChild(bool next) {
    return navigator_->move(next);
}

void start(const std::filesystem::path& data_dir, bridge::handle::BackendSender backend,
           bridge::handle::FrontendReceiver messages, int& argc, char** argv) {
    // A process makes one application; a second start reuses it.
    std::optional<QApplication> own;
    // `own` is declared before the notifier, the pump and the window and so is destroyed after
    // them, as widgets must not outlive the application.
    if (QApplication::instance() == nullptr) {
        own.emplace(argc, argv);
    }
    auto& app = *static_cast<QApplication*>(QApplication::instance());
    QApplication::setApplicationName(widgets::qs(build_config::DISPLAY_NAME));
    QApplication::setApplicationVersion(widgets::qs(build_config::VERSION));
    QApplication::setDesktopFileName("dev.vantor.launcher");
    apply_theme();

    std::optional<QSocketNotifier> quit;
    // A negative descriptor means there is nothing to watch, and the loop then runs without the
    // notifier.
    if (int fd = quit_signals::read_end(); fd >= 0) {
        quit.emplace(fd, QSocketNotifier::Read);
        QObject::connect(&*quit, &QSocketNotifier::activated, &app, [] {
            int signal = quit_signals::take_pending();
            if (signal != 0) {
                log.info("Received {}; quitting", signal_name(signal));
                QApplication::quit();
            }
        });
    }

    auto entities = entity::create_entities(data_dir, std::move(backend), timers::qt_timers(),
                                            utils::opener::system_opener());
    // Called while a message is being applied. The quit is posted, so the running `drain` or
    // `step` finishes first, including whatever else `drain` still finds queued.
    processor::App quit_app{[] {
        log.info("The backend asked to quit");
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }};
    MessagePump pump(entities, std::move(messages), quit_app);
    MainWindow window(entities, pages::instances::panel_extensions());
    auto bounds = window_bounds(primary_display()).toRect();
    window.setGeometry(bounds);
    window.show();
    window.raise();
    window.activateWindow();

    // Start-up runs inside the loop, so that a QuitApp among the queued
    // messages ends it.
    QMetaObject::invokeMethod(
        &app,
        [&pump] {
            // The backlog is applied in a single turn before wake-ups are turned on. Holding
            // `pump` by reference is sound because this runs inside `exec`, before the locals of
            // `start` go.
            pump.drain();
            pump.start();
        },
        Qt::QueuedConnection);
    QApplication::exec();
}

}  // namespace frontend
