#include "frontend/frontend.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QString>
#include <csignal>
#include <iterator>
#include <optional>
#include <string_view>
#include <variant>

#include "build_config/build_config.hpp"
#include "frontend/quit_signals.hpp"
#include "utils/logging.hpp"

namespace frontend {

namespace {

const utils::logging::Logger log("launcher_frontend");

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

// The message's name, for the debug log of the pump.
std::string_view message_name(const bridge::message::MessageToFrontend& message) {
    static constexpr std::string_view NAMES[] = {"Instances",         "InstanceTasks",
                                                 "Accounts",          "Backends",
                                                 "LauncherSettings",  "AuthPrompt",
                                                 "AuthPromptCleared", "Notification",
                                                 "InstanceExited",    "LocalCreateVersions",
                                                 "LoaderVersions",    "UpdateState",
                                                 "JavaResolved",      "QuitApp"};
    static_assert(
        std::size(NAMES) == std::variant_size_v<bridge::message::MessageToFrontend::Variant>,
        "one name per message");
    auto tag = message.tag();
    return tag < std::size(NAMES) ? NAMES[tag] : "unknown message";
}

// Takes every message queued now; quits on `QuitApp`.
void pump(bridge::handle::FrontendReceiver& messages) {
    while (auto message = messages.try_recv()) {
        log.debug("Backend message: {}", message_name(*message));
        if (message->is<bridge::message::to_frontend::QuitApp>()) {
            log.info("The backend stopped; quitting");
            QApplication::quit();
        }
    }
}

}  // namespace

void start(const std::filesystem::path& data_dir, bridge::handle::BackendSender backend,
           bridge::handle::FrontendReceiver messages, int& argc, char** argv) {
    // The window shows nothing of the data directory yet, and sends nothing.
    static_cast<void>(data_dir);
    static_cast<void>(backend);

    QApplication app(argc, argv);
    QApplication::setApplicationName(qt_text(build_config::DISPLAY_NAME));
    QApplication::setApplicationVersion(qt_text(build_config::VERSION));

    std::optional<QSocketNotifier> quit;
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

    QMainWindow window;
    window.setWindowTitle(qt_text(build_config::DISPLAY_NAME));
    window.resize(960, 640);
    window.show();

    // Called on the sending thread, and at once when messages are already
    // queued: it only posts the pump onto this thread, where it runs inside
    // the event loop (a quit before the loop runs would be lost).
    messages.on_ready([&app, &messages] {
        QMetaObject::invokeMethod(
            &app, [&messages] { pump(messages); }, Qt::QueuedConnection);
    });

    QApplication::exec();
    // No wake-up may reach the application once it is gone.
    messages.on_ready({});
}

}  // namespace frontend
