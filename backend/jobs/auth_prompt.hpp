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

// Keeps the prompt and the nickname, each under its own lock, held only
// while the value is read or replaced. Showing and taking away a prompt is
// the subclass's.
class PromptState : public auth::flow::AuthMessageProvider {
  public:
    utils::runtime::Task<std::optional<auth::flow::AuthMessage>> get_message() override;
    // "Player" unless changed.
    utils::runtime::Task<std::string> request_offline_nickname() override;
    // Never: these prompts do not ask for a nickname.
    utils::runtime::Task<bool> need_offline_nickname() override;
    utils::runtime::Task<void> set_offline_nickname(std::string nickname) override;

  protected:
    void keep(const auth::flow::AuthMessage& message);
    void forget();

  private:
    std::mutex nickname_mutex_;
    std::string nickname_ = "Player";
    std::mutex message_mutex_;
    std::optional<auth::flow::AuthMessage> message_;
};

class AuthPromptReporter final : public PromptState {
  public:
    explicit AuthPromptReporter(bridge::handle::FrontendSender frontend);

    // Stores the prompt, then sends `AuthPrompt`.
    utils::runtime::Task<void> set_message(auth::flow::AuthMessage message) override;
    // Drops the prompt, then sends `AuthPromptCleared`.
    utils::runtime::Task<void> clear() override;

  private:
    bridge::handle::FrontendSender frontend_;
};

}  // namespace backend::auth_prompt
