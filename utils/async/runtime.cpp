#include "utils/async/runtime.hpp"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <unordered_map>

#include "utils/system/logging.hpp"

namespace utils::runtime {

namespace {
const logging::Logger log("utils::runtime");
}

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
}

void BlockingPool::post(std::move_only_function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    queue_.push_back(std::move(work));
    // Every idle thread already has a queued item to take: one more is due.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { run(); });
    } else {
        wake_.notify_one();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BlockingPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) {
            return;
        }
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        // The work's captures go before the lock is taken again: destroying
        // them may post more work.
        work = nullptr;
        lock.lock();
    }
}

BlockingPool& blocking_pool() {
    // Blocking work waits on disks, not processors, so the limit is wider
    // than the machine; the threads come only as the work needs them.
    static BlockingPool pool(std::max(16u, 4 * std::thread::hardware_concurrency()));
    return pool;
}

namespace detail {

void BlockingCalls::begin() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void BlockingCalls::end() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) {
        idle_.notify_all();
    }
}

void BlockingCalls::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

BlockingCalls& blocking_calls(const Executor& executor) {
    return asio::use_service<BlockingCalls>(asio::query(executor, asio::execution::context));
}

}  // namespace detail

Task<void> throw_if_cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Keeps track of the waiters parked on one execution context, so that
// tearing the context down destroys their coroutines like any other pending
// operation instead of leaving them to resume into a dead context.
class WaiterService : public asio::execution_context::service {
  public:
    static inline asio::execution_context::id id;

    explicit WaiterService(asio::execution_context& context) : service(context) {}

    void remember(Waiter* waiter) {
        std::lock_guard lock(mutex_);
        parked_.emplace(waiter, waiter->weak_from_this());
    }

    void forget(Waiter* waiter) {
        std::lock_guard lock(mutex_);
        parked_.erase(waiter);
    }

    // Abandons every waiter still parked. A wake already under way on
    // another thread holds its waiter's lock until it is done with the
    // context, so once this returns no other thread touches the context
    // through a waiter.
    void abandon_all() {
        std::unordered_map<Waiter*, std::weak_ptr<Waiter>> parked;
        {
            std::lock_guard lock(mutex_);
            parked.swap(parked_);
        }
        for (auto& [raw, weak] : parked) {
            if (auto waiter = weak.lock()) {
                waiter->abandon();
            }
        }
    }

  private:
    void shutdown() override { abandon_all(); }

    std::mutex mutex_;
    std::unordered_map<Waiter*, std::weak_ptr<Waiter>> parked_;
};

struct Waiter::OnCancel {
    std::weak_ptr<Waiter> waiter;

    void operator()(asio::cancellation_type_t type) const {
        constexpr auto handled = asio::cancellation_type::terminal |
                                 asio::cancellation_type::partial | asio::cancellation_type::total;
        if ((type & handled) == asio::cancellation_type::none) {
            return;
        }
        if (auto self = waiter.lock()) {
            self->finish(State::Cancelled, asio::error::operation_aborted);
        }
    }
};

template <class Handler>
void Waiter::park(Handler handler) {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The slot is connected before the waiter becomes wakeable, so a wake on
    // another thread never races the connection; it is cleared on the
    // coroutine's own executor just before the coroutine resumes.
    if (slot.is_connected()) {
        slot.template emplace<OnCancel>(OnCancel{weak_from_this()});
    }
    auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    auto& context = asio::query(executor, asio::execution::context);
    install(
        [handler = std::move(handler), tracked, slot](boost::system::error_code ec) mutable {
            asio::post(tracked, [handler = std::move(handler), slot, ec]() mutable {
                slot.clear();
                std::move(handler)(ec);
            });
        },
        context);
}

Task<void> Waiter::wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) { self->park(std::move(handler)); },
        asio::use_awaitable);
}

void Waiter::install(Resume resume, asio::execution_context& context) {
    std::unique_lock lock(mutex_);
    if (state_ == State::Woken) {
        lock.unlock();
        resume(boost::system::error_code());
        return;
    }
    state_ = State::Parked;
    resume_ = std::move(resume);
    service_ = &asio::use_service<WaiterService>(context);
    service_->remember(this);
}

bool Waiter::finish(State to, boost::system::error_code ec) {
    // The lock is held until the resume, and every executor copy it holds,
    // is gone: the waker may be a thread outside the runtime, and tearing the
    // runtime down waits on this lock before it frees the context.
    std::lock_guard lock(mutex_);
    if (state_ != State::Parked) {
        return false;
    }
    state_ = to;
    {
        auto resume = std::move(resume_);
        resume(ec);
    }
    service_->forget(this);
    return true;
}

void Waiter::abandon() {
    Resume dropped;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Parked) {
            return;
        }
        state_ = State::Abandoned;
        dropped = std::move(resume_);
    }
    // Destroying the handler destroys the suspended coroutine; done outside
    // the lock since its frame may release the last reference to this waiter.
}

bool Waiter::wake() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Idle) {
            state_ = State::Woken;
            return true;
        }
        if (state_ != State::Parked) {
            return false;
        }
    }
    return finish(State::Woken, boost::system::error_code());
}

bool Waiter::is_done() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Idle && state_ != State::Parked;
}

void WaiterList::push(std::shared_ptr<Waiter> waiter) {
    if (waiters_.size() >= sweep_at_) {
        std::erase_if(waiters_, [](const auto& w) { return w->is_done(); });
        sweep_at_ = std::max<std::size_t>(16, 2 * waiters_.size());
    }
    waiters_.push_back(std::move(waiter));
}

bool WaiterList::wake_one() {
    while (!waiters_.empty()) {
        auto waiter = std::move(waiters_.front());
        waiters_.pop_front();
        if (waiter->wake()) {
            return true;
        }
    }
    return false;
}

WaiterList WaiterList::take() {
    WaiterList all;
    all.waiters_.swap(waiters_);
    return all;
}

void WaiterList::wake_all() {
    for (const auto& waiter : waiters_) {
        waiter->wake();
    }
    waiters_.clear();
}

void JobHandle::abort() const {
    if (!state_) {
        return;
    }
    // Emitted on the job's strand, where it cannot race the coroutine.
    asio::post(state_->strand, [state = state_] {
        if (!state->finished) {
            state->signal.emit(asio::cancellation_type::terminal);
        }
    });
}

bool JobHandle::is_finished() const {
    return !state_ || state_->finished;
}

namespace {

// Whether the job only unwound from an abort: one aborted operation, or
// operations awaited side by side that were all aborted at once (their first
// failure stands for the group).
bool is_abort(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (const asio::multiple_exceptions& e) {
        return is_abort(e.first_exception());
    } catch (...) {
        return false;
    }
}

}  // namespace

void JobHandle::on_finished(State& state, std::exception_ptr error) {
    if (error && !is_abort(error)) {
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            log.error("Job ended with an exception: {}", e.what());
        } catch (const std::exception& e) {
            log.error("Job ended with an exception: {}", e.what());
        } catch (...) {
            log.error("Job ended with an unknown exception");
        }
    }
    state.finished = true;
}

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(context_)) {
    if (threads == 0) {
        // Tasks mostly wait on the network and the blocking pool, which does
        // the heavy work; a few threads carry them on any machine.
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    }
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

Runtime::~Runtime() {
    guard_.reset();
    context_.stop();
    for (auto& t : threads_) {
        t.join();
    }
    // Blocking calls still finishing post into the stopped context; it must
    // outlive them.
    asio::use_service<detail::BlockingCalls>(context_).wait_idle();
    // Waiters are woken from threads of their own too (the HTTP engine's);
    // they are cut loose before any service of the context goes.
    asio::use_service<WaiterService>(context_).abandon_all();
}

}  // namespace utils::runtime
