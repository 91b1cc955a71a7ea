/*
 * Builds the warning box and runs it modally. tell sets the language before calling make_box,
 * which fills in its texts once, and makes sure a QApplication exists before any widget does. It
 * then blocks in the box's own event loop until the box is closed by hand or through the
 * quit-signal descriptor.
 */
#include "launcher/already_running.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <optional>

#include "backend/settings/settings.hpp"
#include "build_config/build_config.hpp"
#include "frontend/frontend.hpp"
#include "frontend/quit_signals.hpp"
#include "frontend/widgets.hpp"
#include "i18n/generated.hpp"

namespace launcher::already_running {

std::unique_ptr<QMessageBox> make_box(const std::filesystem::path& data_dir) {
    auto box = std::make_unique<QMessageBox>();
    box->setObjectName("launcher::AlreadyRunning");
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(frontend::widgets::qs(build_config::DISPLAY_NAME));
    box->setTextFormat(Qt::PlainText);
    box->setText(frontend::widgets::qs(MESSAGE(data_dir.string())));
    box->setInformativeText(frontend::widgets::qs(HINT.get()));
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

void tell(const std::filesystem::path& data_dir, int& argc, char** argv) {
    i18n::generated::set_lang(backend::settings::read_language_code(data_dir));
    std::optional<QApplication> own;
    // Qt allows one application object per process, so an existing one is reused. One made here is
    // declared before the box and is therefore destroyed after it.
    if (QApplication::instance() == nullptr) {
        own.emplace(argc, argv);
    }
    QApplication::setApplicationName(frontend::widgets::qs(build_config::DISPLAY_NAME));
    QApplication::setDesktopFileName("dev.vantor.launcher");
    frontend::apply_theme();

    auto box = make_box(data_dir);
    std::optional<QSocketNotifier> quit;
    if (int fd = frontend::quit_signals::read_end(); fd >= 0) {
        quit.emplace(fd, QSocketNotifier::Read);
        QObject::connect(&*quit, &QSocketNotifier::activated, box.get(), [&box] {
            // A wake-up with nothing pending leaves the box open; otherwise reject ends the exec
            // below.
            if (frontend::quit_signals::take_pending() != 0) {
                box->reject();
            }
        });
    }
    box->exec();
}

}  // namespace launcher::already_running
