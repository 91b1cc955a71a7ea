#pragma once

// The asynchronous runtime the backend runs on: one multi-threaded I/O
// context for tasks and timers, and a separate pool for blocking file work.
//
// Cancellation follows Asio: a task is stopped by emitting a cancellation
// signal into the operation it is waiting on, which then ends with
// operation_aborted (thrown inside a coroutine). Asio requires the signal to
// be emitted on the task's own executor, so every task that can be cancelled
// from elsewhere or that races operations with `||` runs on a strand: `spawn`
// and `Runtime::block_on` give each task one. Boost 1.81 forwards a
// cancellation into a co_spawn on another executor through a posted call that
// may outlive the signal it points to, so a signal is emitted on the strand of
// the coroutine it stops (as `JobHandle::abort` does), never forwarded across
// executors.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace utils::runtime {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

// A pool of threads for blocking work. It starts with no thread and adds one
// whenever work arrives while every thread it has is busy, up to its limit,
// so an idle process holds only the threads its busiest moment needed.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t max_threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `work` to run on one of the pool's threads.
    void post(std::move_only_function<void()> work);

    std::size_t thread_count() const;

  private:
    void run();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process-wide pool for blocking work (file-system calls, hashing).
BlockingPool& blocking_pool();

// Ends the calling coroutine with operation_aborted when it has been asked to
// stop. A cancellation reaches only the operation pending at that moment, and
// Asio checks again at the next co_await; code that acts between the two
// (taking a message that arrived in the same instant) checks here first. A
// coroutine that wants to go on after a cancellation resets its state with
// `asio::this_coro::reset_cancellation_state`.
Task<void> throw_if_cancelled();

// Runs `f` on the blocking pool and resumes the caller on its own executor
// with the result. `f` must not throw across this call: module code catches
// library exceptions itself and returns an error value. The blocking call
// itself cannot be interrupted; a cancellation that arrives meanwhile ends
// the caller with operation_aborted once it returns, and the result is
// dropped.
namespace detail {

// Counts the blocking calls whose completion is still on its way back into
// one execution context. A pool thread touches the caller's executor after
// the caller may already have resumed, so the context must not be destroyed
// before the count drops to zero (`Runtime` waits for it).
class BlockingCalls : public asio::execution_context::service {
  public:
    static inline asio::execution_context::id id;
    explicit BlockingCalls(asio::execution_context& context) : service(context) {}

    void begin();
    void end();
    void wait_idle();

  private:
    void shutdown() override { wait_idle(); }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

BlockingCalls& blocking_calls(const Executor& executor);

}  // namespace detail

template <class F>
Task<std::invoke_result_t<std::decay_t<F>>> spawn_blocking(F&& f) {
    using R = std::invoke_result_t<std::decay_t<F>>;
    using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto& calls = detail::blocking_calls(co_await asio::this_coro::executor);
    auto initiate = [&calls, fn = std::forward<F>(f)](auto handler) mutable {
        using Handler = decltype(handler);
        calls.begin();
        blocking_pool().post([&calls, fn = std::optional(std::move(fn)),
                              handler = std::optional<Handler>(std::move(handler))]() mutable {
            std::exception_ptr error;
            std::optional<Result> result;
            try {
                if constexpr (std::is_void_v<R>) {
                    (*fn)();
                    result.emplace();
                } else {
                    result.emplace((*fn)());
                }
            } catch (...) {
                error = std::current_exception();
            }
            fn.reset();
            {
                auto executor = asio::get_associated_executor(*handler);
                asio::post(executor,
                           [h = std::move(*handler), error, result = std::move(result)]() mutable {
                               std::move(h)(error, std::move(result));
                           });
            }
            handler.reset();
            // Nothing of the caller's context is touched after this.
            calls.end();
        });
    };
    // The blocking call cannot be interrupted, so no cancellation handler is
    // installed; a cancellation that came meanwhile is honoured on return.
    std::optional<Result> result =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                      void(std::exception_ptr, std::optional<Result>)>(
            std::move(initiate), asio::use_awaitable);
    co_await throw_if_cancelled();
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*result);
    }
}

// Waits for `duration` on the caller's executor; cancellable.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

class WaiterService;

// A one-time wake-up for one suspended coroutine: the building block of the
// channels, tokens and limiters. Any thread may call `wake`; the coroutine
// awaiting `wait` resumes on its own executor, never inside `wake`. A wake
// that comes before `wait` is kept. A cancellation that reaches the waiting
// coroutine first ends `wait` with operation_aborted and makes a later `wake`
// return false, so the owner can hand what it meant to give to someone else.
// When the runtime is torn down, waiters still parked on it are abandoned:
// their coroutines are destroyed without resuming and `wake` returns false.
class Waiter : public std::enable_shared_from_this<Waiter> {
    struct Private {};

  public:
    explicit Waiter(Private) {}
    static std::shared_ptr<Waiter> make() { return std::make_shared<Waiter>(Private{}); }

    // True when this call is the one that resumes the coroutine (now or as
    // soon as it waits); false when it was already woken, cancelled or
    // abandoned.
    bool wake();
    // True once woken, cancelled or abandoned.
    bool is_done() const;
    // Suspends the calling coroutine until woken. Await it once.
    Task<void> wait();

  private:
    friend class WaiterService;
    using Resume = std::move_only_function<void(boost::system::error_code)>;
    enum class State { Idle, Parked, Woken, Cancelled, Abandoned };

    struct OnCancel;

    template <class Handler>
    void park(Handler handler);
    void install(Resume resume, asio::execution_context& context);
    bool finish(State to, boost::system::error_code ec);
    void abandon();

    mutable std::mutex mutex_;
    State state_ = State::Idle;
    Resume resume_;
    WaiterService* service_ = nullptr;
};

// The waiters of one condition, kept by their owner under the owner's lock;
// the wakes themselves may happen after the lock is released.
class WaiterList {
  public:
    // Waiters that finished (woken, or cancelled after losing a race) are
    // swept out whenever the list has doubled since the last sweep, so waits
    // that keep losing races do not pile up.
    void push(std::shared_ptr<Waiter> waiter);
    // Wakes the oldest waiter still waiting; false when there is none.
    bool wake_one();
    // Takes every waiter out, for `wake_all` once the owner's lock is free.
    WaiterList take();
    void wake_all();
    bool empty() const { return waiters_.empty(); }

  private:
    std::deque<std::shared_ptr<Waiter>> waiters_;
    std::size_t sweep_at_ = 16;
};

// A detached job and the handle that aborts it. Dropping the handle leaves
// the job running.
class JobHandle {
  public:
    // A handle of no job: abort does nothing and the job counts as finished.
    JobHandle() = default;

    // Terminal cancellation of the job's coroutine: the operation it awaits
    // ends with operation_aborted and the coroutine unwinds. Safe from any
    // thread, at any time, more than once; nothing happens once it finished.
    void abort() const;
    bool is_finished() const;

  private:
    struct State {
        explicit State(asio::strand<Executor> s) : strand(std::move(s)) {}
        asio::strand<Executor> strand;
        asio::cancellation_signal signal;
        std::atomic<bool> finished = false;
    };

    template <class T>
    friend JobHandle spawn(const Executor& executor, Task<T> task);
    explicit JobHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Marks the job finished; an exception other than the abort is logged.
    static void on_finished(State& state, std::exception_ptr error);

    std::shared_ptr<State> state_;
};

// Starts `task` as a detached job on a strand of its own on `executor`.
// Nobody awaits its result; an exception that escapes it is logged, not
// rethrown.
template <class T>
JobHandle spawn(const Executor& executor, Task<T> task) {
    auto state = std::make_shared<JobHandle::State>(asio::make_strand(executor));
    auto done = [state](std::exception_ptr error, auto&&...) {
        JobHandle::on_finished(*state, error);
    };
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->signal.slot(), std::move(done)));
    return JobHandle(state);
}

// A multi-threaded runtime. The destructor stops the context and joins
// every worker thread. With no count given it runs one thread per processor,
// at most eight.
class Runtime {
  public:
    explicit Runtime(unsigned threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    Executor executor() { return context_.get_executor(); }

    // Runs a task to completion on a strand of the runtime from a thread
    // outside it (start-up, tests). Rethrows what the task throws.
    template <class T>
    T block_on(Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(asio::make_strand(context_), std::move(task), asio::use_future).get();
        } else {
            // The future's result must be default-constructible; `T` need not be.
            return std::move(*asio::co_spawn(asio::make_strand(context_),
                                             as_optional(std::move(task)), asio::use_future)
                                  .get());
        }
    }

  private:
    template <class T>
    static Task<std::optional<T>> as_optional(Task<T> task) {
        co_return co_await std::move(task);
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace utils::runtime
