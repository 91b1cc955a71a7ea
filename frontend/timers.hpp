#pragma once

// One-shot timers on the UI thread behind one interface, so that a test can
// move time by hand.

#include <chrono>
#include <functional>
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

}  // namespace frontend::timers
