/*
 * Exercises the limiter directly and then the two batch runners built on it, using real runtimes
 * with several threads. Channels, promises and atomics fix the order of events where a check
 * depends on it, while hour-long sleeps stand for work that only a cancellation can end in time.
 * Task bodies refer to locals of the test, so a test has to wait for its batch to end before it
 * returns.
 */
#include "utils/async/limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <string>

#include "utils/async/cancel.hpp"
#include "utils/async/channel.hpp"

using utils::runtime::Task;

namespace utils::limit {
namespace {

using namespace std::chrono_literals;
using runtime::Runtime;
using runtime::spawn;

struct Unit {};

// Holds a permit of `limiter` from the moment it is granted (reported on
// `granted`) until `release` fires (then reported on `ended`, after the
// permit has been given back).
Task<void> hold(Limiter limiter, int id, channel::Sender<int> granted,
                channel::OneshotReceiver<Unit> release, channel::Sender<int> ended) {
    {
        auto permit = co_await limiter.acquire();
        granted.send(id);
        co_await release.recv();
    }
    // Sent after the inner scope has destroyed the permit, so whoever receives the id can check
    // in_use exactly.
    ended.send(id);
}

TEST(Limiter, RaisingAdmitsWaitersInOrderAndLoweringNeverInterrupts) {
    Runtime rt(4);
    Limiter limiter(2);
    auto first = limiter.try_acquire();
    auto second = limiter.try_acquire();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(limiter.try_acquire());

    auto [granted_tx, granted_rx] = channel::unbounded<int>();
    auto [ended_tx, ended_rx] = channel::unbounded<int>();
    std::vector<channel::OneshotSender<Unit>> releases;
    for (int id = 0; id < 3; ++id) {
        auto [release_tx, release_rx] = channel::oneshot<Unit>();
        releases.push_back(std::move(release_tx));
        spawn(rt.executor(), hold(limiter, id, granted_tx, std::move(release_rx), ended_tx));
    }
    // Nothing is granted at limit 2.
    EXPECT_EQ(granted_rx.try_recv(),
              std::unexpected(channel::TryRecvError{channel::TryRecvError::Kind::Empty}));

    limiter.set_limit(4);
    // Two permits are held already, so limit 4 admits two of the three tasks. Which two depends on
    // thread scheduling, hence a set of ids.
    std::set<int> admitted{*rt.block_on(granted_rx.recv()), *rt.block_on(granted_rx.recv())};
    EXPECT_EQ(admitted.size(), 2u);
    EXPECT_EQ(limiter.in_use(), 4u);

    limiter.set_limit(1);
    EXPECT_EQ(limiter.in_use(), 4u) << "lowering the limit takes no permit away";
    // These two releases bring in_use from 4 to 2 and the next one to 1. None of them is below the
    // limit of 1, so grant() wakes nobody.
    first.reset();
    second.reset();
    int admitted_one = *admitted.begin();
    releases[admitted_one].send(Unit{});
    EXPECT_EQ(rt.block_on(ended_rx.recv()), admitted_one);
    EXPECT_EQ(limiter.in_use(), 1u);
    EXPECT_EQ(granted_rx.try_recv(),
              std::unexpected(channel::TryRecvError{channel::TryRecvError::Kind::Empty}))
        << "a place was handed out above the lowered limit";

    int admitted_two = *admitted.rbegin();
    releases[admitted_two].send(Unit{});
    EXPECT_EQ(rt.block_on(ended_rx.recv()), admitted_two);
    // Now in_use fell to 0, below the limit, so the release passed the place to the remaining task
    // and the count is 1 again.
    int last = *rt.block_on(granted_rx.recv());
    EXPECT_EQ(admitted.count(last), 0u);
    EXPECT_EQ(limiter.in_use(), 1u);
    releases[last].send(Unit{});
    EXPECT_EQ(rt.block_on(ended_rx.recv()), last);
    EXPECT_EQ(limiter.in_use(), 0u);
}

TEST(Limiter, CancelledAcquireHoldsNothing) {
    Runtime rt(2);
    Limiter limiter(1);
    auto held = limiter.try_acquire();
    ASSERT_TRUE(held);
    // The limiter is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while the lambda object dies at the end of this statement.
    auto job = spawn(rt.executor(), [](Limiter limiter) -> Task<void> {
        auto permit = co_await limiter.acquire();
        ADD_FAILURE() << "an aborted acquire was granted";
    }(limiter));
    job.abort();
    while (!job.is_finished()) {
        std::this_thread::yield();
    }
    // If the cancelled call had queued, its waiter refuses the place here, and in_use stays at 0
    // instead of counting a permit nobody owns.
    held.reset();
    EXPECT_EQ(limiter.in_use(), 0u);
    EXPECT_TRUE(limiter.try_acquire());
}

TEST(Limiter, LimitBelowOneCountsAsOne) {
    Limiter limiter(0);
    EXPECT_EQ(limiter.limit(), 1u);
    limiter.set_limit(7);
    EXPECT_EQ(limiter.limit(), 7u);
    limiter.set_limit(0);
    EXPECT_EQ(limiter.limit(), 1u);
    auto permit = limiter.try_acquire();
    EXPECT_TRUE(permit);
    // The first release drops the permit's state pointer, so the second returns early. Without
    // that, in_use would go below 0 and wrap around, as it is unsigned.
    permit->release();
    permit->release();  // the second release gives nothing back
    EXPECT_EQ(limiter.in_use(), 0u);
}

using IntTask = std::function<Task<int>()>;

// Later tasks finish first; the results still follow the input order, and
// no more tasks run at once than the limit allows.
class RunAll : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RunAll, KeepsInputOrderAndStaysWithinTheLimit) {
    const std::size_t limit = GetParam();
    constexpr int count = 40;
    Runtime rt(4);
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    std::vector<IntTask> factories;
    for (int i = 0; i < count; ++i) {
        factories.push_back([i, &running, &most]() -> Task<int> {
            int now = ++running;
            // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
            // once this value is stored or another task has recorded one at least as high.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Task 0 sleeps 2000 microseconds and task 39 only 50.
            co_await runtime::sleep_for(std::chrono::microseconds(50 * (count - i)));
            // Counted down while the task still has its permit, so running cannot exceed the
            // permits held.
            --running;
            co_return i* i;
        });
    }
    auto results = rt.block_on(run_all(std::move(factories), Limiter(limit)));
    ASSERT_EQ(results.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(results[i], i * i);
    }
    EXPECT_LE(most.load(), int(limit));
}

// One at a time, a few at a time, and more places than the 40 tasks can fill.
INSTANTIATE_TEST_SUITE_P(Limits, RunAll, ::testing::Values(1, 3, 64));

using Checked = std::expected<int, std::string>;

TEST(TryRunAll, FirstFailureStopsTheBatchAndCancelsRunningTasks) {
    Runtime rt(4);
    std::atomic<int> started = 0;
    std::atomic<bool> cancelled = false;
    auto [fourth_tx, fourth_rx] = channel::oneshot<Unit>();
    std::vector<std::function<Task<Checked>()>> factories;
    for (int i = 0; i < 20; ++i) {
        factories.push_back([i, &started, &cancelled, &fourth_tx, &fourth_rx]() -> Task<Checked> {
            ++started;
            if (i == 3) {
                // Fails only once task 4 runs beside it.
                co_await fourth_rx.recv();
                co_return std::unexpected("task 3 failed");
            }
            if (i == 4) {
                fourth_tx.send(Unit{});
                try {
                    co_await runtime::sleep_for(1h);
                } catch (const boost::system::system_error&) {
                    cancelled = true;
                    // Rethrown so the task ends as aborted. The batch is stopping by then and does
                    // not record that as an error, which leaves the failure of task 3 as the
                    // result.
                    throw;
                }
            }
            co_return i;
        });
    }
    auto result = rt.block_on(try_run_all(std::move(factories), Limiter(2)));
    EXPECT_EQ(result, std::unexpected(std::string("task 3 failed")));
    EXPECT_TRUE(cancelled) << "the task running beside the failure was not cancelled";
    // Tasks 0 to 4 started. Tasks 3 and 4 fill both places, and when 3 fails, its completion
    // handler returns the permit and marks the batch as stopping in one go on the batch's strand,
    // so task 5 is never begun.
    EXPECT_EQ(started, 5) << "tasks started after the failure";
}

TEST(TryRunAll, AllSucceedingGivesTheValuesInOrder) {
    Runtime rt(2);
    std::vector<std::function<Task<Checked>()>> factories;
    for (int i = 0; i < 5; ++i) {
        factories.push_back([i]() -> Task<Checked> { co_return i + 10; });
    }
    EXPECT_EQ(rt.block_on(try_run_all(std::move(factories), Limiter(2))),
              (std::vector<int>{10, 11, 12, 13, 14}));

    // With no factories nothing ever runs, so the batch ends at once and counts as a success.
    std::vector<std::function<Task<std::expected<void, int>>()>> none;
    EXPECT_TRUE(rt.block_on(try_run_all(std::move(none), Limiter(2))).has_value());

    std::vector<std::function<Task<std::expected<void, int>>()>> voids;
    voids.push_back(
        []() -> Task<std::expected<void, int>> { co_return std::expected<void, int>(); });
    voids.push_back([]() -> Task<std::expected<void, int>> { co_return std::unexpected(7); });
    EXPECT_EQ(rt.block_on(try_run_all(std::move(voids), Limiter(1))), std::unexpected(7));
}

TEST(RunAll, CancellingTheCallCancelsAndAwaitsEveryRunningTask) {
    Runtime rt(4);
    std::atomic<int> started = 0;
    std::atomic<int> unwound = 0;
    std::promise<void> all_started;
    std::promise<void> batch_ended;
    std::vector<IntTask> factories;
    for (int i = 0; i < 6; ++i) {
        factories.push_back([&]() -> Task<int> {
            struct Unwound {
                std::atomic<int>& count;
                ~Unwound() { ++count; }
            } guard{unwound};
            // Exactly one task sees 3, so the promise is set once; setting it twice would throw.
            if (++started == 3) {
                all_started.set_value();
            }
            co_await runtime::sleep_for(1h);
            co_return 0;
        });
    }
    auto job = spawn(rt.executor(),
                     [](std::vector<IntTask> factories, std::atomic<int>& unwound,
                        std::promise<void>& ended) -> Task<void> {
                         try {
                             // The abort reaches the running tasks through the batch, and this
                             // call throws only after all of them have ended, so the count in the
                             // handler is final.
                             co_await run_all(std::move(factories), Limiter(3));
                         } catch (const boost::system::system_error&) {
                             EXPECT_EQ(unwound, 3) << "the batch ended before its tasks did";
                         }
                         ended.set_value();
                     }(std::move(factories), unwound, batch_ended));
    // Aborting before this point could stop the batch with fewer than three tasks running, and the
    // counts below would not hold.
    all_started.get_future().get();
    job.abort();
    batch_ended.get_future().get();
    // The other three tasks were still waiting for a permit, so their factories were never called.
    EXPECT_EQ(started, 3);
    EXPECT_EQ(unwound, 3);
}

}  // namespace
}  // namespace utils::limit
