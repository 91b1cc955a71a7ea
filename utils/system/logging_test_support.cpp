/*
 * Implements LogCapture as a listener that is registered by the constructor and removed by the
 * destructor. Queries work on a copy of the lines collected so far.
 */
#include "utils/system/logging_test_support.hpp"

#include <algorithm>
#include <mutex>

#include "utils/system/logging.hpp"

namespace vantor::test {

class LogCapture::Lines final : public utils::logging::LineListener {
  public:
    void line(std::string_view text) override {
        // The logger calls listeners without holding its own lock, so several threads can arrive
        // here at once.
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }

    // Returns a copy, which the caller can walk while other threads keep logging.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : lines_(std::make_shared<Lines>()) {
    utils::logging::add_listener(lines_);
}

LogCapture::~LogCapture() {
    utils::logging::remove_listener(lines_);
}

std::vector<std::string> LogCapture::lines() const {
    return lines_->lines();
}

bool LogCapture::contains(std::string_view text) const {
    auto all = lines();
    return std::ranges::any_of(
        all, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace vantor::test
