/*
 * Holds the callbacks of file requests and runs them one per answer, oldest first.
 */
#include "frontend/file_chooser_test_support.hpp"

namespace vantor::test {

void RecordingFileChooser::choose_file(QWidget*, frontend::file_chooser::Done done) {
    pending_.push_back(std::move(done));
}

bool RecordingFileChooser::answer(frontend::file_chooser::Answer answer) {
    if (pending_.empty()) {
        return false;
    }
    // Taken off the queue before it runs, so that the callback may itself ask for another file.
    auto done = std::move(pending_.front());
    pending_.erase(pending_.begin());
    done(std::move(answer));
    return true;
}

}  // namespace vantor::test
