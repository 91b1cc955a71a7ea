#pragma once

// An opener for tests.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/system/opener.hpp"

namespace vantor::test {

// Records what it was asked to open and starts nothing. It applies the same
// checks as the system opener, and can be told to fail.
class RecordingOpener final : public utils::opener::Opener {
  public:
    std::expected<void, utils::opener::OpenError> open_url(std::string_view url) override;
    std::expected<void, utils::opener::OpenError> open_path(
        const std::filesystem::path& path) override;

    // Everything accepted so far, in order (paths as their text).
    std::vector<std::string> opened() const;
    // From now on, fail every request as if the program could not start.
    void fail_with_spawn_error(bool fail);

  private:
    std::expected<void, utils::opener::OpenError> record(std::string text);
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool fail_ = false;
};

}  // namespace vantor::test
