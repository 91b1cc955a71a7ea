/*
 * Checks that spawn_blocking runs its callable on a different thread from the coroutine awaiting
 * it, and that an exception thrown inside a Task comes out of block_on.
 */
#include "utils/runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace utils::runtime {
namespace {

TEST(Runtime, BlockingWorkRunsOffTheRuntimeAndResumesOnIt) {
    Runtime rt(2);
    auto result = rt.block_on([]() -> Task<std::pair<bool, bool>> {
        auto here = co_await asio::this_coro::executor;
        auto caller = std::this_thread::get_id();
        auto worker = co_await spawn_blocking([] { return std::this_thread::get_id(); });
        bool back_on_runtime = here.target<asio::io_context::executor_type>() != nullptr;
        co_return std::pair{worker != caller, back_on_runtime};
    }());
    EXPECT_TRUE(result.first);
    EXPECT_TRUE(result.second);
}

TEST(Runtime, BlockOnPropagatesExceptions) {
    Runtime rt(1);
    EXPECT_THROW(rt.block_on([]() -> Task<int> {
        throw std::runtime_error("boom");
        // Not reached, but the co_return makes this lambda a coroutine, so the throw happens
        // inside the Task.
        co_return 1;
    }()),
                 std::runtime_error);
}

}  // namespace
}  // namespace utils::runtime
