#pragma once

// The asynchronous runtime the backend runs on: one multi-threaded I/O
// context for tasks and timers, and a separate pool for blocking file work.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace utils::runtime {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

// The process-wide pool for blocking work (file-system calls, hashing).
asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes the caller on its own executor
// with the result. `f` must not throw across this call: module code catches
// library exceptions itself and returns an error value.
template <class F>
Task<std::invoke_result_t<std::decay_t<F>>> spawn_blocking(F&& f) {
    using R = std::invoke_result_t<std::decay_t<F>>;
    co_return co_await asio::co_spawn(
        blocking_pool().get_executor(),
        [fn = std::forward<F>(f)]() mutable -> Task<R> { co_return fn(); },
        asio::use_awaitable);
}

// A multi-threaded runtime. The destructor stops the context and joins
// every worker thread.
class Runtime {
public:
    explicit Runtime(unsigned threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    Executor executor() { return context_.get_executor(); }

    // Runs a task to completion on the runtime from a thread outside it
    // (start-up, tests). Rethrows what the task throws.
    template <class T>
    T block_on(Task<T> task) {
        return asio::co_spawn(context_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace utils::runtime
