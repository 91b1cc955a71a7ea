/*
 * Implements a one-way flag that coroutines can wait for. The flag and the waiter list change
 * together under one mutex, so a coroutine either sees the flag set or stands in the list that
 * cancel takes, and no wake-up falls in between.
 */
#include "utils/async/cancel.hpp"

#include <atomic>
#include <mutex>

using utils::runtime::Task;

namespace utils::cancel {

struct CancellationToken::State {
    std::atomic<bool> cancelled = false;
    std::mutex mutex;
    runtime::WaiterList waiters;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    runtime::WaiterList waiters;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.load(std::memory_order_relaxed)) {
            return;
        }
        // Pairs with the acquire load in is_cancelled, which reads without the mutex; loads under
        // the mutex can be relaxed.
        state_->cancelled.store(true, std::memory_order_release);
        waiters = state_->waiters.take();
    }
    // Outside the lock, so whatever this sets running can take the mutex.
    waiters.wake_all();
}

bool CancellationToken::is_cancelled() const {
    return state_->cancelled.load(std::memory_order_acquire);
}

Task<void> CancellationToken::cancelled() const {
    return wait_for(state_);
}

Task<void> CancellationToken::wait_for(std::shared_ptr<State> state) {
    std::shared_ptr<runtime::Waiter> waiter;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled.load(std::memory_order_relaxed)) {
            co_return;
        }
        waiter = runtime::Waiter::make();
        state->waiters.push(waiter);
    }
    co_await waiter->wait();
}

}  // namespace utils::cancel
