/*
 * Backs the `Timers` interface with single-shot `QTimer`s, each tied to the handle that `start`
 * returns.
 */
#include "frontend/timers.hpp"

#include <QPointer>
#include <QTimer>
#include <vector>

namespace frontend::timers {

namespace {

class QtTimers final : public Timers {
  public:
    TimerHandle start(Duration delay, std::function<void()> fire) override {
        // The timer has no parent, so the handle's stop call is what frees it, even after it has
        // fired.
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

}  // namespace frontend::timers
