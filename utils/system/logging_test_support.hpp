#pragma once

// Log lines as a test sees them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::test {

// Collects every line logged in the process while it lives, at every level
// whatever the global level is, so a test can check that no secret reaches
// any log line. The outputs are unaffected.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines so far, without line feeds, in the order they were logged.
    std::vector<std::string> lines() const;
    // Whether any line so far contains `text`.
    bool contains(std::string_view text) const;

    class Lines;

  private:
    std::shared_ptr<Lines> lines_;
};

}  // namespace vantor::test
