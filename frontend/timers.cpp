#include "frontend/timers.hpp"

#include <QPointer>
#include <QTimer>
#include <vector>

namespace frontend::timers {

namespace {

class QtTimers final : public Timers {
  public:
    TimerHandle start(Duration delay, std::function<void()> fire) override {
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [fire = std::move(fire)] { fire(); });
        timer->start(delay);
        QPointer<QTimer> guard(timer);
        // deleteLater: the handle may be dropped by the timer's own call.
        return TimerHandle([guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        });
    }
};

}  // namespace

std::shared_ptr<Timers> qt_timers() {
    static auto timers = std::make_shared<QtTimers>();
    return timers;
}

TimerHandle ManualTimers::start(Duration delay, std::function<void()> fire) {
    auto id = next_++;
    timers_.emplace(id, Entry{now_ + delay, std::move(fire)});
    return TimerHandle([this, id, alive = std::weak_ptr<bool>(alive_)] {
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
            if (it->second.due <= until &&
                (next == timers_.end() || it->second.due < next->second.due)) {
                next = it;
            }
        }
        if (next == timers_.end()) {
            break;
        }
        now_ = next->second.due;
        auto fire = std::move(next->second.fire);
        timers_.erase(next);
        fire();
    }
    now_ = until;
}

}  // namespace frontend::timers
