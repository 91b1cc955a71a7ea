#include "utils/cancel.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace utils::cancel {

struct CancellationToken::State {
    std::atomic<bool> cancelled = false;
    std::mutex mutex;
    runtime::WaiterList waiters;
    std::vector<std::weak_ptr<State>> children;
    // Children that are gone are swept when the list doubles, so a long-lived
    // token handing out many short-lived children does not grow without
    // bound.
    std::size_t sweep_children_at = 16;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::vector<std::shared_ptr<State>> pending{state_};
    while (!pending.empty()) {
        auto state = std::move(pending.back());
        pending.pop_back();
        runtime::WaiterList waiters;
        std::vector<std::weak_ptr<State>> children;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled.load(std::memory_order_relaxed)) {
                continue;
            }
            state->cancelled.store(true, std::memory_order_release);
            waiters = state->waiters.take();
            children.swap(state->children);
        }
        waiters.wake_all();
        for (const auto& weak : children) {
            if (auto child = weak.lock()) {
                pending.push_back(std::move(child));
            }
        }
    }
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

CancellationToken CancellationToken::child() const {
    auto child = std::make_shared<State>();
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.load(std::memory_order_relaxed)) {
        child->cancelled.store(true, std::memory_order_relaxed);
    } else {
        if (state_->children.size() >= state_->sweep_children_at) {
            std::erase_if(state_->children, [](const auto& c) { return c.expired(); });
            state_->sweep_children_at = std::max<std::size_t>(16, 2 * state_->children.size());
        }
        state_->children.push_back(child);
    }
    return CancellationToken(std::move(child));
}

}  // namespace utils::cancel
