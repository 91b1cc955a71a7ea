#include "frontend/frontend.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QString>
#include <csignal>
#include <optional>
#include <string_view>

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

}  // namespace

void start(const std::filesystem::path& data_dir, int& argc, char** argv) {
    // The window shows nothing of the data directory yet.
    static_cast<void>(data_dir);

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

    QApplication::exec();
}

}  // namespace frontend
