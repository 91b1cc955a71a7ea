#pragma once

// The prompt of an add-account sign-in: keeps what is shown and forwards
// every change to the user interface with the context `AddAccount`.

#include <mutex>
#include <optional>
#include <string>

#include "auth/flow.hpp"
#include "bridge/handle.hpp"

namespace backend::auth_prompt {

using auth::flow::AuthMessage;
using utils::runtime::Task;

class AuthPromptReporter final : public auth::flow::AuthMessageProvider {
  public:
    explicit AuthPromptReporter(bridge::handle::FrontendSender frontend);

    // Stores the prompt, then sends `AuthPrompt`.
    Task<void> set_message(AuthMessage message) override;
    Task<std::optional<AuthMessage>> get_message() override;
    // Drops the prompt, then sends `AuthPromptCleared`.
    Task<void> clear() override;
    // "Player" unless changed.
    Task<std::string> request_offline_nickname() override;
    // Never: this prompt does not ask for a nickname.
    Task<bool> need_offline_nickname() override;
    Task<void> set_offline_nickname(std::string nickname) override;

  private:
    bridge::handle::FrontendSender frontend_;
    std::mutex nickname_mutex_;
    std::string nickname_ = "Player";
    std::mutex message_mutex_;
    std::optional<AuthMessage> message_;
};

}  // namespace backend::auth_prompt
