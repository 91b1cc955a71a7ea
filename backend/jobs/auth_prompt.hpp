#pragma once

// Sign-in prompts the backend shows: what every prompt keeps (the prompt now
// shown and the offline nickname), and the prompt of an add-account sign-in,
// which forwards every change to the user interface with the context
// `AddAccount`.

#include <mutex>
#include <optional>
#include <string>

#include "auth/flow.hpp"
#include "bridge/handle.hpp"

namespace backend::auth_prompt {

using auth::flow::AuthMessage;
using utils::runtime::Task;

// Keeps the prompt and the nickname, each under its own lock, held only
// while the value is read or replaced. Showing and taking away a prompt is
// the subclass's.
class PromptState : public auth::flow::AuthMessageProvider {
  public:
    Task<std::optional<AuthMessage>> get_message() override;
    // "Player" unless changed.
    Task<std::string> request_offline_nickname() override;
    // Never: these prompts do not ask for a nickname.
    Task<bool> need_offline_nickname() override;
    Task<void> set_offline_nickname(std::string nickname) override;

  protected:
    void keep(const AuthMessage& message);
    void forget();

  private:
    std::mutex nickname_mutex_;
    std::string nickname_ = "Player";
    std::mutex message_mutex_;
    std::optional<AuthMessage> message_;
};

class AuthPromptReporter final : public PromptState {
  public:
    explicit AuthPromptReporter(bridge::handle::FrontendSender frontend);

    // Stores the prompt, then sends `AuthPrompt`.
    Task<void> set_message(AuthMessage message) override;
    // Drops the prompt, then sends `AuthPromptCleared`.
    Task<void> clear() override;

  private:
    bridge::handle::FrontendSender frontend_;
};

}  // namespace backend::auth_prompt
