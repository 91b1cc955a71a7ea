/*
 * Keeps the current sign-in prompt and the offline nickname behind locks, and passes prompt
 * changes on to the user interface. The stored prompt is changed before the message is sent, so
 * get_message already agrees with what the interface is told.
 */
#include "backend/jobs/auth_prompt.hpp"

#include <utility>

using auth::flow::AuthMessage;
using utils::runtime::Task;

namespace backend::auth_prompt {

namespace to_frontend = bridge::message::to_frontend;

Task<std::optional<AuthMessage>> PromptState::get_message() {
    // The lock is released without a suspension in between, which a std::mutex needs, as it must
    // be unlocked by the thread that locked it.
    std::lock_guard lock(message_mutex_);
    co_return message_;
}

void PromptState::keep(const AuthMessage& message) {
    std::lock_guard lock(message_mutex_);
    message_ = message;
}

void PromptState::forget() {
    std::lock_guard lock(message_mutex_);
    message_.reset();
}

Task<std::string> PromptState::request_offline_nickname() {
    std::lock_guard lock(nickname_mutex_);
    co_return nickname_;
}

Task<bool> PromptState::need_offline_nickname() {
    co_return false;
}

Task<void> PromptState::set_offline_nickname(std::string nickname) {
    std::lock_guard lock(nickname_mutex_);
    nickname_ = std::move(nickname);
    co_return;
}

AuthPromptReporter::AuthPromptReporter(bridge::handle::FrontendSender frontend)
    : frontend_(std::move(frontend)) {}

Task<void> AuthPromptReporter::set_message(AuthMessage message) {
    keep(message);
    frontend_.send(to_frontend::AuthPrompt{bridge::message::AuthPromptContext::AddAccount{},
                                           std::move(message)});
    co_return;
}

Task<void> AuthPromptReporter::clear() {
    forget();
    frontend_.send(to_frontend::AuthPromptCleared{});
    co_return;
}

}  // namespace backend::auth_prompt
