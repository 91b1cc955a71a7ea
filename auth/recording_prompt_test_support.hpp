/*
 * Stands in for the launcher's sign-in prompt, so a test can see what a sign-in asked of it. The
 * coroutines called by the sign-in append to one call list and update the current message and
 * nickname; the plain methods give the test thread copies of that state. One mutex guards it all,
 * and a condition variable lets a test wait for a prompt. Each coroutine body runs without a
 * `co_await`, so the lock is never held across a suspension; one added under the lock could resume
 * on another thread, which must not unlock it.
 */
#pragma once

// A sign-in prompt for tests: remembers every call in order, shows nothing.
// Header-only, so test binaries of any module can use it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/flow.hpp"

namespace vantor::test::auth {

class RecordingMessageProvider final : public ::auth::flow::AuthMessageProvider {
  public:
    struct Call {
        enum class Kind {
            SetMessage,
            GetMessage,
            Clear,
            RequestOfflineNickname,
            NeedOfflineNickname,
            SetOfflineNickname,
        };
        Kind kind;
        std::optional<::auth::flow::AuthMessage> message;  // SetMessage
        std::string nickname;                              // SetOfflineNickname
        bool operator==(const Call&) const = default;
    };

    explicit RecordingMessageProvider(std::string nickname = {}) : nickname_(std::move(nickname)) {}

    utils::runtime::Task<void> set_message(::auth::flow::AuthMessage message) override {
        {
            std::lock_guard lock(mutex_);
            // Copied here because the next line moves the message away.
            calls_.push_back({Call::Kind::SetMessage, message, {}});
            shown_ = std::move(message);
            ++messages_set_;
        }
        // Notifying after the lock is released spares the woken thread from blocking on it at
        // once.
        changed_.notify_all();
        co_return;
    }
    utils::runtime::Task<std::optional<::auth::flow::AuthMessage>> get_message() override {
        std::lock_guard lock(mutex_);
        calls_.push_back({Call::Kind::GetMessage, std::nullopt, {}});
        co_return shown_;
    }
    utils::runtime::Task<void> clear() override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({Call::Kind::Clear, std::nullopt, {}});
            // Clears only what is shown: the recorded calls and the count of messages set remain.
            shown_.reset();
        }
        changed_.notify_all();
        co_return;
    }
    utils::runtime::Task<std::string> request_offline_nickname() override {
        std::lock_guard lock(mutex_);
        calls_.push_back({Call::Kind::RequestOfflineNickname, std::nullopt, {}});
        co_return nickname_;
    }
    utils::runtime::Task<bool> need_offline_nickname() override {
        std::lock_guard lock(mutex_);
        calls_.push_back({Call::Kind::NeedOfflineNickname, std::nullopt, {}});
        // A fixed answer, whatever nickname the provider holds.
        co_return false;
    }
    utils::runtime::Task<void> set_offline_nickname(std::string nickname) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({Call::Kind::SetOfflineNickname, std::nullopt, nickname});
        nickname_ = std::move(nickname);
        co_return;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call::Kind> call_kinds() const {
        std::lock_guard lock(mutex_);
        std::vector<Call::Kind> kinds;
        for (const auto& call : calls_) {
            kinds.push_back(call.kind);
        }
        return kinds;
    }
    // The prompt shown now.
    std::optional<::auth::flow::AuthMessage> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Waits, from a thread outside the runtime, until prompts have been set
    // `count` times in all; false when `timeout` passes first.
    bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        // The count only grows, so prompts set before the wait began are included, and a wake-up
        // from `clear` just checks again.
        return changed_.wait_for(lock, timeout, [&] { return messages_set_ >= count; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::optional<::auth::flow::AuthMessage> shown_;
    std::string nickname_;
    std::size_t messages_set_ = 0;
};

}  // namespace vantor::test::auth
