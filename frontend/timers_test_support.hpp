#pragma once

// A clock for tests of the window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "frontend/timers.hpp"

namespace vantor::test {

// Time that moves only when a test says so.
class ManualTimers final : public frontend::timers::Timers {
  public:
    using Duration = frontend::timers::Duration;

    frontend::timers::TimerHandle start(Duration delay, std::function<void()> fire) override;
    // Moves time on, firing every timer due by then in order of due time.
    void advance(Duration by);
    std::size_t pending() const { return timers_.size(); }

  private:
    struct Entry {
        Duration due;
        std::function<void()> fire;
    };
    Duration now_{0};
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Entry> timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::test
