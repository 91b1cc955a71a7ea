#pragma once

// The desktop's open-file chooser behind one interface, so that a test can
// answer it by hand. The chooser never blocks the window's thread: its
// answer arrives later, on that thread.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace frontend::file_chooser {

// The chosen files, or none when the user cancelled or the chooser failed.
using Answer = std::optional<std::vector<std::filesystem::path>>;
using Done = std::function<void(Answer)>;

class FileChooser {
  public:
    virtual ~FileChooser() = default;
    // Asks for exactly one existing file (no folders); `done` is called
    // once, unless the window the chooser belongs to goes first.
    virtual void choose_file(QWidget* parent, Done done) = 0;
};

// Qt's file dialog, the platform's own where it has one.
class SystemFileChooser final : public FileChooser {
  public:
    void choose_file(QWidget* parent, Done done) override;
};

std::shared_ptr<FileChooser> system_file_chooser();

}  // namespace frontend::file_chooser
