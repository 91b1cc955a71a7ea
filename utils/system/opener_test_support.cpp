/*
 * Turns each request into text with the shared check functions, then passes it to one recording
 * step that either fails or appends, under the mutex.
 */
#include "utils/system/opener_test_support.hpp"

namespace vantor::test {

using utils::opener::OpenError;

std::expected<void, OpenError> RecordingOpener::open_url(std::string_view url) {
    auto text = utils::opener::web_url_text(url);
    return text ? record(std::move(*text)) : std::unexpected(text.error());
}

std::expected<void, OpenError> RecordingOpener::open_path(const std::filesystem::path& path) {
    auto text = utils::opener::path_text(path);
    return text ? record(std::move(*text)) : std::unexpected(text.error());
}

std::expected<void, OpenError> RecordingOpener::record(std::string text) {
    std::lock_guard lock(mutex_);
    // Reached only after the check on the address or path, so a refused one still reports
    // NotWebUrl or NotAbsolute while failing is switched on.
    if (fail_) {
        return std::unexpected(OpenError{OpenError::Kind::Spawn, "No such file or directory"});
    }
    opened_.push_back(std::move(text));
    return {};
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void RecordingOpener::fail_with_spawn_error(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

}  // namespace vantor::test
