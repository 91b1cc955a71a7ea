#include "utils/runtime.hpp"

#include <algorithm>

namespace utils::runtime {

asio::thread_pool& blocking_pool() {
    // Blocking work waits on disks, not processors, so the pool is wider
    // than the machine.
    static asio::thread_pool pool(std::max(16u, 4 * std::thread::hardware_concurrency()));
    return pool;
}

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(context_)) {
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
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
}

}  // namespace utils::runtime
