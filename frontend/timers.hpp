#pragma once

// One-shot timers on the UI thread behind one interface, so that a test can
// move time by hand.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace frontend::timers {

using Duration = std::chrono::milliseconds;

// A running timer; dropping it stops the timer if it has not fired.
class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> stop) : stop_(std::move(stop)) {}
    TimerHandle(TimerHandle&& other) noexcept : stop_(std::exchange(other.stop_, {})) {}
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            reset();
            stop_ = std::exchange(other.stop_, {});
        }
        return *this;
    }
    ~TimerHandle() { reset(); }
    void reset() {
        if (auto stop = std::exchange(stop_, {})) {
            stop();
        }
    }

  private:
    std::function<void()> stop_;
};

class Timers {
  public:
    virtual ~Timers() = default;
    // Calls `fire` once on the UI thread after `delay`, unless the handle
    // goes first.
    virtual TimerHandle start(Duration delay, std::function<void()> fire) = 0;
};

// Qt's timers.
std::shared_ptr<Timers> qt_timers();

// Time that moves only when a test says so.
class ManualTimers final : public Timers {
  public:
    TimerHandle start(Duration delay, std::function<void()> fire) override;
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

}  // namespace frontend::timers
