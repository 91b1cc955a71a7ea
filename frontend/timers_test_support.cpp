/*
 * Keeps timers in a map and fires them as a test moves the clock, without an event loop.
 */
#include "frontend/timers_test_support.hpp"

namespace vantor::test {

frontend::timers::TimerHandle ManualTimers::start(Duration delay, std::function<void()> fire) {
    auto id = next_++;
    timers_.emplace(id, Entry{now_ + delay, std::move(fire)});
    // The weak pointer lets a handle outlive the clock: its stop call then does nothing.
    return frontend::timers::TimerHandle([this, id, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            timers_.erase(id);
        }
    });
}

void ManualTimers::advance(Duration by) {
    auto until = now_ + by;
    for (;;) {
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            // The strict comparison leaves a tie to the lower id, so equal due times fire in start
            // order.
            if (it->second.due <= until &&
                (next == timers_.end() || it->second.due < next->second.due)) {
                next = it;
            }
        }
        if (next == timers_.end()) {
            break;
        }
        // The clock is set and the entry removed before the call, so `fire` may itself start or
        // drop timers.
        now_ = next->second.due;
        auto fire = std::move(next->second.fire);
        timers_.erase(next);
        fire();
    }
    now_ = until;
}

}  // namespace vantor::test
