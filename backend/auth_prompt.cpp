/*
 * Keeps the current sign-in message and the offline nickname, each under its own mutex, and
 * reports message changes to the frontend. State is updated before the event is sent, and the lock
 * is released in between, so sending does not hold up readers. Nickname changes are stored without
 * an event.
 */
#include "backend/auth_prompt.hpp"

#include <utility>

namespace backend::auth_prompt {

namespace to_frontend = bridge::message::to_frontend;

AuthPromptReporter::AuthPromptReporter(bridge::handle::FrontendSender frontend)
    : frontend_(std::move(frontend)) {}

Task<void> AuthPromptReporter::set_message(AuthMessage message) {
    {
        std::lock_guard lock(message_mutex_);
        // A copy, because the original is moved into the event below.
        message_ = message;
    }
    frontend_.send(to_frontend::AuthPrompt{bridge::message::AuthPromptContext::AddAccount{},
                                           std::move(message)});
    co_return;
}

Task<std::optional<AuthMessage>> AuthPromptReporter::get_message() {
    std::lock_guard lock(message_mutex_);
    co_return message_;
}

Task<void> AuthPromptReporter::clear() {
    {
        std::lock_guard lock(message_mutex_);
        message_.reset();
    }
    frontend_.send(to_frontend::AuthPromptCleared{});
    co_return;
}

Task<std::string> AuthPromptReporter::request_offline_nickname() {
    std::lock_guard lock(nickname_mutex_);
    co_return nickname_;
}

Task<bool> AuthPromptReporter::need_offline_nickname() {
    co_return false;
}

Task<void> AuthPromptReporter::set_offline_nickname(std::string nickname) {
    std::lock_guard lock(nickname_mutex_);
    nickname_ = std::move(nickname);
    co_return;
}

}  // namespace backend::auth_prompt
