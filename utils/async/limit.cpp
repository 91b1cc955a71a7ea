#include "utils/async/limit.hpp"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <mutex>

using utils::runtime::Task;

namespace utils::limit {

struct Limiter::State {
    std::mutex mutex;
    std::size_t limit;
    std::size_t in_use = 0;
    runtime::WaiterList waiters;

    explicit State(std::size_t n) : limit(n) {}

    // Hands free places to the waiters in order. Called with the lock held;
    // a waiter that was cancelled meanwhile refuses the place, which then
    // goes to the next.
    void grant() {
        while (in_use < limit && waiters.wake_one()) {
            ++in_use;
        }
    }
};

Limiter::Limiter(std::size_t limit)
    : state_(std::make_shared<State>(std::max<std::size_t>(1, limit))) {}

Task<Permit> Limiter::acquire() const {
    return acquire_from(state_);
}

Task<Permit> Limiter::acquire_from(std::shared_ptr<State> state) {
    std::shared_ptr<runtime::Waiter> waiter;
    {
        std::lock_guard lock(state->mutex);
        // Whenever a place is free, grant() has already served every live
        // waiter, so taking it here does not jump the queue.
        if (state->in_use < state->limit) {
            ++state->in_use;
            co_return Permit(state);
        }
        waiter = runtime::Waiter::make();
        state->waiters.push(waiter);
    }
    co_await waiter->wait();
    // Woken means the place was counted for us: the permit owns it from here,
    // and gives it back if the caller was cancelled in the same instant.
    Permit permit(state);
    co_await runtime::throw_if_cancelled();
    co_return permit;
}

std::optional<Permit> Limiter::try_acquire() const {
    std::lock_guard lock(state_->mutex);
    if (state_->in_use < state_->limit) {
        ++state_->in_use;
        return Permit(state_);
    }
    return std::nullopt;
}

void Limiter::set_limit(std::size_t limit) const {
    std::lock_guard lock(state_->mutex);
    state_->limit = std::max<std::size_t>(1, limit);
    state_->grant();
}

std::size_t Limiter::limit() const {
    std::lock_guard lock(state_->mutex);
    return state_->limit;
}

std::size_t Limiter::in_use() const {
    std::lock_guard lock(state_->mutex);
    return state_->in_use;
}

Permit& Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Permit::release() {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        --state_->in_use;
        state_->grant();
    }
    state_.reset();
}

namespace detail {

bool is_abort(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace detail

}  // namespace utils::limit
