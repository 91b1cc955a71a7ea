#pragma once

// Running at most N tasks at a time.
//
// `Limiter` is an asynchronous semaphore: `acquire` waits for a `Permit`,
// which gives its place back when destroyed. Waiters are served first come,
// first served. The limit can be changed at any time with `set_limit`, so
// a caller can grow and shrink its parallelism while tasks run:
// raising the limit admits waiting tasks at once; lowering it never
// interrupts a task that holds a permit, it only stops handing out new ones
// until enough permits have come back. Copies share one limiter.
//
// `run_all` and `try_run_all` run a list of task factories through a
// limiter and give the results in the order of the list.

#include <boost/asio/bind_executor.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "utils/async/runtime.hpp"

namespace utils::limit {

class Permit;

class Limiter {
  public:
    // A limit below 1 counts as 1, so a task can always make progress.
    explicit Limiter(std::size_t limit);

    // Waits for a free place. Cancellable: a cancelled call holds nothing.
    runtime::Task<Permit> acquire() const;
    // A permit if one is free now and nobody is waiting before us.
    std::optional<Permit> try_acquire() const;

    void set_limit(std::size_t limit) const;
    std::size_t limit() const;
    // Permits currently held (may exceed the limit right after lowering it).
    std::size_t in_use() const;

  private:
    friend class Permit;
    struct State;
    // Takes the state as a parameter, so the task holds it from the call on.
    static runtime::Task<Permit> acquire_from(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

class Permit {
  public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    // Gives the place back early; does nothing the second time.
    void release();

  private:
    friend class Limiter;
    explicit Permit(std::shared_ptr<Limiter::State> state) : state_(std::move(state)) {}
    std::shared_ptr<Limiter::State> state_;
};

namespace detail {

// What try_run_all gives for tasks that give std::expected<R, E>; tasks of
// any other type have no such result.
template <class T>
struct Collected;
template <class R, class E>
struct Collected<std::expected<R, E>> {
    using type = std::expected<std::vector<R>, E>;
};
template <class E>
struct Collected<std::expected<void, E>> {
    using type = std::expected<void, E>;
};

// One batch of tasks. Apart from the end fields, touched only on the batch's
// strand.
//
// Boost 1.81 forwards a cancellation into a co_spawn on another executor
// through a posted call holding a bare pointer to the signal, which may run
// after the signal is gone. So every signal here is emitted on the strand of
// the coroutine it stops, by a posted call that keeps the batch alive.
template <class T>
struct Batch : std::enable_shared_from_this<Batch<T>> {
    using Strand = boost::asio::strand<runtime::Executor>;

    Batch(std::size_t size, Strand s) : results(size), strand(std::move(s)) {}

    struct Child {
        explicit Child(Strand s) : strand(std::move(s)) {}
        Strand strand;
        boost::asio::cancellation_signal signal;
        bool done = false;
        bool cancelled = false;
    };

    std::vector<std::optional<T>> results;
    Strand strand;
    boost::asio::cancellation_signal abort;  // stops the whole batch
    std::deque<Child> children;              // stable addresses for the signals
    std::size_t running = 0;
    bool stopping = false;
    std::optional<std::size_t> first_failure;
    std::exception_ptr error;
    std::shared_ptr<runtime::Waiter> idle;

    // The end of the batch: set on the batch's strand, read by the caller.
    std::mutex end_mutex;
    bool ended = false;
    std::exception_ptr outcome;
    std::shared_ptr<runtime::Waiter> end_waiter;

    // No further task starts; the running ones are cancelled.
    void stop() {
        stopping = true;
        for (auto& child : children) {
            if (!child.done && !child.cancelled) {
                child.cancelled = true;
                boost::asio::post(child.strand, [self = this->shared_from_this(), &child] {
                    child.signal.emit(boost::asio::cancellation_type::terminal);
                });
            }
        }
    }

    void end(std::exception_ptr result) {
        std::shared_ptr<runtime::Waiter> waiter;
        {
            std::lock_guard lock(end_mutex);
            ended = true;
            outcome = result;
            waiter = std::move(end_waiter);
        }
        if (waiter) {
            waiter->wake();
        }
    }
};

bool is_abort(const std::exception_ptr& error);

// Starts the tasks in order as permits come free, each on a strand of its
// own. Runs on the batch's strand; returns only when no task is running.
template <class T, class Factory, class Fails>
runtime::Task<void> run_batch(std::shared_ptr<Batch<T>> batch, std::vector<Factory> factories,
                              Limiter limiter, runtime::Executor executor, bool stop_on_failure,
                              Fails fails) {
    namespace asio = boost::asio;
    std::exception_ptr aborted;
    try {
        for (std::size_t i = 0; i < factories.size() && !batch->stopping; ++i) {
            auto permit = co_await limiter.acquire();
            if (batch->stopping) {
                break;
            }
            auto& child = batch->children.emplace_back(asio::make_strand(executor));
            ++batch->running;
            auto body = [batch, i,
                         factory = std::move(factories[i])]() mutable -> runtime::Task<void> {
                batch->results[i].emplace(co_await factory());
            };
            auto done = [batch, i, &child, permit = std::move(permit), fails,
                         stop_on_failure](std::exception_ptr error) mutable {
                permit.release();
                child.done = true;
                if (error) {
                    // A task that ends because the batch stopped it is no
                    // failure of its own.
                    if (!(batch->stopping && is_abort(error)) && !batch->error) {
                        batch->error = error;
                    }
                    batch->stop();
                } else if (fails(*batch->results[i])) {
                    if (!batch->first_failure) {
                        batch->first_failure = i;
                    }
                    if (stop_on_failure) {
                        batch->stop();
                    }
                }
                if (--batch->running == 0 && batch->idle) {
                    batch->idle->wake();
                }
            };
            asio::co_spawn(
                child.strand, std::move(body),
                asio::bind_cancellation_slot(child.signal.slot(),
                                             asio::bind_executor(batch->strand, std::move(done))));
        }
    } catch (...) {
        aborted = std::current_exception();
        batch->stop();
    }
    // The tasks may use what the caller lent them, so none outlives the batch:
    // after a cancellation the batch still waits for them, instead of letting
    // every further co_await throw at once.
    co_await asio::this_coro::throw_if_cancelled(false);
    while (batch->running > 0) {
        batch->idle = runtime::Waiter::make();
        try {
            co_await batch->idle->wait();
        } catch (...) {
            if (!aborted) {
                aborted = std::current_exception();
            }
            batch->stop();
        }
    }
    if (aborted) {
        std::rethrow_exception(aborted);
    }
    if (batch->error) {
        std::rethrow_exception(batch->error);
    }
}

// Waits for the batch to end. A cancellation of the caller stops the batch,
// and the caller still waits until it has ended.
template <class T>
runtime::Task<void> await_end(std::shared_ptr<Batch<T>> batch) {
    namespace asio = boost::asio;
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    bool stopping = false;
    for (;;) {
        std::shared_ptr<runtime::Waiter> waiter;
        {
            std::lock_guard lock(batch->end_mutex);
            if (batch->ended) {
                break;
            }
            waiter = runtime::Waiter::make();
            batch->end_waiter = waiter;
        }
        bool cancelled = false;
        try {
            co_await waiter->wait();
        } catch (...) {
            cancelled = true;
        }
        if (cancelled && !stopping) {
            stopping = true;
            asio::post(batch->strand,
                       [batch] { batch->abort.emit(asio::cancellation_type::terminal); });
            co_await asio::this_coro::throw_if_cancelled(false);
        }
    }
    co_await asio::this_coro::throw_if_cancelled(throws);
    if (batch->outcome) {
        std::rethrow_exception(batch->outcome);
    }
}

template <class T, class Factory, class Fails>
runtime::Task<std::shared_ptr<Batch<T>>> run_through(std::vector<Factory> factories,
                                                     Limiter limiter, bool stop_on_failure,
                                                     Fails fails) {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    auto batch = std::make_shared<Batch<T>>(factories.size(), asio::make_strand(executor));
    asio::co_spawn(batch->strand,
                   run_batch<T>(batch, std::move(factories), std::move(limiter), executor,
                                stop_on_failure, std::move(fails)),
                   asio::bind_cancellation_slot(batch->abort.slot(),
                                                [batch](std::exception_ptr e) { batch->end(e); }));
    co_await await_end(batch);
    co_return batch;
}

}  // namespace detail

// What the task made by a factory gives.
template <class Factory>
using TaskResult = typename std::invoke_result_t<Factory&>::value_type;

// Runs the task of every factory, at most as many at once as `limiter`
// allows, and gives their results in the order of `factories`. Cancelling
// the call cancels the running tasks and waits for them before it ends.
template <class Factory>
runtime::Task<std::vector<TaskResult<Factory>>> run_all(std::vector<Factory> factories,
                                                        Limiter limiter) {
    using T = TaskResult<Factory>;
    static_assert(!std::is_void_v<T>, "run_all collects results; tasks must give a value");
    auto batch = co_await detail::run_through<T>(std::move(factories), std::move(limiter), false,
                                                 [](const T&) { return false; });
    std::vector<T> results;
    results.reserve(batch->results.size());
    for (auto& result : batch->results) {
        results.push_back(std::move(*result));
    }
    co_return results;
}

// For tasks that give std::expected: like `run_all`, but the first task to
// fail stops the batch (no further task starts, the running ones are
// cancelled and awaited) and its error is the result. On success, the values
// in the order of `factories` (nothing for std::expected<void, E>).
template <class Factory>
runtime::Task<typename detail::Collected<TaskResult<Factory>>::type> try_run_all(
    std::vector<Factory> factories, Limiter limiter) {
    using T = TaskResult<Factory>;
    using R = typename T::value_type;
    auto batch =
        co_await detail::run_through<T>(std::move(factories), std::move(limiter), true,
                                        [](const T& result) { return !result.has_value(); });
    if (batch->first_failure) {
        co_return std::unexpected(std::move(batch->results[*batch->first_failure]->error()));
    }
    if constexpr (std::is_void_v<R>) {
        co_return std::expected<void, typename T::error_type>();
    } else {
        std::vector<R> values;
        values.reserve(batch->results.size());
        for (auto& result : batch->results) {
            values.push_back(std::move(**result));
        }
        co_return values;
    }
}

}  // namespace utils::limit
