#pragma once

// A file chooser for tests of the window.

#include <QWidget>
#include <cstddef>
#include <vector>

#include "frontend/file_chooser.hpp"

namespace vantor::test {

// Keeps each request until the test answers it.
class RecordingFileChooser final : public frontend::file_chooser::FileChooser {
  public:
    void choose_file(QWidget* parent, frontend::file_chooser::Done done) override;
    std::size_t pending() const { return pending_.size(); }
    // Answers the oldest open request; false when none is open.
    bool answer(frontend::file_chooser::Answer answer);

  private:
    std::vector<frontend::file_chooser::Done> pending_;
};

}  // namespace vantor::test
