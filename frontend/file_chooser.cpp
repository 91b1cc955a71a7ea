#include "frontend/file_chooser.hpp"

#include <QFile>
#include <QFileDialog>

namespace frontend::file_chooser {

void SystemFileChooser::choose_file(QWidget* parent, Done done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(
        dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            if (result != QDialog::Accepted) {
                done(std::nullopt);
                return;
            }
            std::vector<std::filesystem::path> paths;
            for (const auto& file : dialog->selectedFiles()) {
                // The file system's own bytes for the name.
                auto bytes = QFile::encodeName(file);
                paths.emplace_back(
                    std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            }
            done(std::move(paths));
        });
    // Window-modal and answered through `finished`: the event loop keeps
    // running while the dialog is open.
    dialog->open();
}

std::shared_ptr<FileChooser> system_file_chooser() {
    static const std::shared_ptr<FileChooser> chooser = std::make_shared<SystemFileChooser>();
    return chooser;
}

}  // namespace frontend::file_chooser
