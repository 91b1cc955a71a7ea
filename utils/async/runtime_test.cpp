/*
 * Exercises the runtime with real threads: blocking work on its pool, block_on, detached jobs with
 * their abort handle, and the one-time waiter. The test thread drives a coroutine from outside and
 * lines up with it through promises and latches, so that an abort or a teardown comes at a known
 * point. A job's end is polled instead, because is_finished turns true only after the coroutine
 * has unwound. Spawned coroutines take what they use as parameters, which live in the coroutine
 * frame; a lambda's captures would go with the temporary closure while the job still ran.
 */
#include "utils/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <exception>
#include <future>
#include <latch>
#include <thread>

#include "testing/wait.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace utils::runtime {
namespace {

TEST(Runtime, BlockingWorkRunsOffTheRuntimeAndResumesOnIt) {
    Runtime rt(2);
    // Capturing is fine here because block_on does not return before the task has ended, so the
    // closure outlives the coroutine.
    auto result = rt.block_on([&rt]() -> Task<std::pair<bool, bool>> {
        auto caller = std::this_thread::get_id();
        auto worker = co_await spawn_blocking([] { return std::this_thread::get_id(); });
        bool back_on_runtime = rt.context().get_executor().running_in_this_thread();
        co_return std::pair{worker != caller, back_on_runtime};
    }());
    EXPECT_TRUE(result.first);
    EXPECT_TRUE(result.second);
}

// A pool starts without threads and grows while every thread it has is busy,
// never past its limit; work beyond the limit waits its turn.
TEST(BlockingPool, GrowsWhileItsThreadsAreBusyUpToItsLimit) {
    BlockingPool pool(3);
    EXPECT_EQ(pool.thread_count(), 0u);

    std::latch release(1);
    std::atomic<int> ran = 0;
    std::latch all_ran(5);
    // The first three posts each find more queued items than idle threads and start a thread. With
    // the limit of 3 reached, the last two items stay queued until the latch opens and a thread
    // comes back for them.
    for (int i = 0; i < 5; ++i) {
        pool.post([&] {
            release.wait();
            ++ran;
            all_ran.count_down();
        });
    }
    EXPECT_EQ(pool.thread_count(), 3u);
    release.count_down();
    all_ran.wait();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(pool.thread_count(), 3u);
}

// A result needs no default value: it is moved out as the task gave it.
TEST(Runtime, BlockOnReturnsAResultWithoutADefault) {
    struct Only {
        explicit Only(int v) : value(v) {}
        Only(Only&&) = default;
        int value;
    };
    // With no default constructor, the type goes through as_optional: the future holds an
    // optional, and block_on moves the 7 out of it.
    Runtime rt(1);
    auto got = rt.block_on([]() -> Task<Only> { co_return Only(7); }());
    EXPECT_EQ(got.value, 7);
}

TEST(Runtime, BlockOnPropagatesExceptions) {
    Runtime rt(1);
    EXPECT_THROW(rt.block_on([]() -> Task<int> {
        // The co_return below is never reached, but it makes the lambda a coroutine. Without it
        // the throw would happen while the argument is built, before block_on is entered.
        throw std::runtime_error("boom");
        co_return 1;
    }()),
                 std::runtime_error);
}

TEST(Job, AbortUnwindsTheWaitingCoroutine) {
    Runtime rt(2);
    std::promise<void> started;
    std::promise<std::string> ended;
    auto job = spawn(
        rt.executor(),
        [](std::promise<void>& started, std::promise<std::string>& ended) -> Task<void> {
            started.set_value();
            try {
                co_await sleep_for(std::chrono::hours(1));
                ended.set_value("slept");
            } catch (const boost::system::system_error& e) {
                ended.set_value(e.code() == asio::error::operation_aborted ? "aborted" : e.what());
                // Rethrowing ends the job with operation_aborted, which on_finished recognises as
                // an abort and does not log.
                throw;
            }
        }(started, ended));
    started.get_future().get();
    EXPECT_FALSE(job.is_finished());
    job.abort();
    EXPECT_EQ(ended.get_future().get(), "aborted");
    // The promise is set inside the catch block, before the coroutine has finished unwinding, so
    // the finished flag may follow a little later.
    EXPECT_TRUE(vantor::test::wait_until([&] { return job.is_finished(); }));
    job.abort();  // after the end: nothing happens
}

// What the game's watcher tells apart: an aborted job unwinds with an
// exception in flight, a job that goes with its runtime is destroyed without.
TEST(Job, AnAbortUnwindsWithAnExceptionAndATeardownDestroysWithout) {
    struct Seen {
        std::promise<int>& in_flight;
        // Runs as the frame's locals are destroyed: the count is above zero while an exception
        // unwinds the coroutine, and zero when the suspended frame is simply destroyed.
        ~Seen() { in_flight.set_value(std::uncaught_exceptions()); }
    };
    auto job = [](std::promise<void>& started, std::promise<int>& in_flight) -> Task<void> {
        Seen seen{in_flight};
        started.set_value();
        co_await sleep_for(std::chrono::hours(1));
    };
    {
        Runtime rt(2);
        std::promise<void> started;
        std::promise<int> in_flight;
        auto handle = spawn(rt.executor(), job(started, in_flight));
        started.get_future().get();
        handle.abort();
        // Waiting here, before the scope closes, makes sure the abort ended the job and not the
        // runtime's destructor.
        EXPECT_GT(in_flight.get_future().get(), 0) << "aborted";
    }
    // Declared outside the scope because the job's destructor sets it while the runtime is being
    // torn down.
    std::promise<int> in_flight;
    {
        Runtime rt(2);
        std::promise<void> started;
        // Dropping the returned handle leaves the job asleep, so only the teardown can end it.
        spawn(rt.executor(), job(started, in_flight));
        started.get_future().get();
    }
    EXPECT_EQ(in_flight.get_future().get(), 0) << "dropped with the runtime";
}

TEST(Job, AnAbortReachingWorkAwaitedSideBySideIsNoFailure) {
    Runtime rt(2);
    vantor::test::LogCapture log;
    // Wraps one error the way a group of operations reports it; is_abort looks through the wrapper
    // at the first exception.
    auto group_failure = [](boost::system::error_code code) {
        return std::make_exception_ptr(
            asio::multiple_exceptions(std::make_exception_ptr(boost::system::system_error(code))));
    };
    for (auto code : {boost::system::error_code(asio::error::operation_aborted),
                      boost::system::error_code(asio::error::connection_reset)}) {
        auto job = spawn(rt.executor(), [](std::exception_ptr error) -> Task<void> {
            std::rethrow_exception(error);
            co_return;
        }(group_failure(code)));
        // on_finished logs before it sets the finished flag, so a failure has already been logged
        // once this wait succeeds.
        EXPECT_TRUE(vantor::test::wait_until([&] { return job.is_finished(); }));
    }
    std::size_t logged = 0;
    for (const auto& line : log.lines()) {
        logged += line.find("Job ended with an exception") != std::string::npos;
    }
    EXPECT_EQ(logged, 1u) << "only the real failure is logged";
}

TEST(Job, AbortDuringBlockingWorkStopsTheJobWhenTheWorkReturns) {
    Runtime rt(2);
    // The job's strand runs inside this one, so a marker posted here after
    // the abort runs after the abort has reached the job.
    auto outer = asio::make_strand(rt.executor());
    std::latch in_blocking(1);
    std::latch release(1);
    std::promise<bool> carried_on;
    auto job = spawn(outer,
                     [](std::latch& in_blocking, std::latch& release,
                        std::promise<bool>& carried_on) -> Task<void> {
                         try {
                             // No cancellation handler is installed for the blocking call, so the
                             // abort leaves the lambda running. It is noticed when the call
                             // returns, and spawn_blocking then throws instead of handing back the
                             // result.
                             co_await spawn_blocking([&] {
                                 in_blocking.count_down();
                                 release.wait();
                             });
                             carried_on.set_value(true);
                         } catch (const boost::system::system_error&) {
                             carried_on.set_value(false);
                         }
                     }(in_blocking, release, carried_on));
    in_blocking.wait();
    job.abort();
    std::promise<void> aborted;
    asio::post(outer, [&] { aborted.set_value(); });
    aborted.get_future().get();
    release.count_down();
    EXPECT_FALSE(carried_on.get_future().get()) << "an aborted job went on after blocking work";
    EXPECT_TRUE(vantor::test::wait_until([&] { return job.is_finished(); }));
}

TEST(Job, EscapedExceptionIsLoggedNotRethrown) {
    vantor::test::LogCapture capture;
    Runtime rt(1);
    auto job = spawn(rt.executor(), []() -> Task<void> {
        throw std::runtime_error("disk on fire");
        co_return;
    }());
    ASSERT_TRUE(vantor::test::wait_until([&] { return job.is_finished(); }));
    EXPECT_TRUE(
        capture.contains("ERROR utils::runtime - Job ended with an exception: disk on fire"));
}

TEST(Job, EmptyHandleCountsAsFinished) {
    JobHandle none;
    // Without a state there is no strand to post to, so abort returns at once.
    none.abort();
    EXPECT_TRUE(none.is_finished());
}

TEST(Waiter, WakeBeforeWaitIsKeptAndCountsOnce) {
    Runtime rt(2);
    auto waiter = Waiter::make();
    EXPECT_TRUE(waiter->wake());
    EXPECT_FALSE(waiter->wake());
    // The waiter is already Woken, so install resumes the coroutine right away instead of parking
    // it.
    rt.block_on(waiter->wait());
    EXPECT_TRUE(waiter->is_done());
}

TEST(Waiter, CancelledWaitRefusesALaterWake) {
    using namespace asio::experimental::awaitable_operators;
    Runtime rt(2);
    auto waiter = Waiter::make();
    auto winner = rt.block_on([](std::shared_ptr<Waiter> waiter) -> Task<std::size_t> {
        // The timer wins with index 1. The operator then cancels the wait and lets it end before
        // giving its result, so the waiter is already Cancelled when block_on returns.
        auto result = co_await (waiter->wait() || sleep_for(std::chrono::milliseconds(1)));
        co_return result.index();
    }(waiter));
    EXPECT_EQ(winner, 1u);
    EXPECT_TRUE(waiter->is_done());
    EXPECT_FALSE(waiter->wake()) << "the wake must go to someone still waiting";
}

TEST(Waiter, TeardownAbandonsParkedCoroutines) {
    auto waiter = Waiter::make();
    auto frame_gone = std::make_shared<bool>(false);
    {
        Runtime rt(1);
        std::promise<void> parked;
        struct Flag {
            std::shared_ptr<bool> gone;
            ~Flag() { *gone = true; }
        };
        spawn(rt.executor(),
              [](std::shared_ptr<Waiter> waiter, [[maybe_unused]] Flag flag,
                 std::promise<void>& parked) -> Task<void> {
                  // Set before the wait, yet teardown cannot overtake the parking: stopping the
                  // context does not interrupt a running handler, and the destructor joins the
                  // thread, so the coroutine reaches its suspension first.
                  parked.set_value();
                  co_await waiter->wait();
              }(waiter, Flag{frame_gone}, parked));
        parked.get_future().get();
    }
    EXPECT_TRUE(*frame_gone) << "the suspended coroutine was leaked";
    // The test's own reference keeps the waiter alive past the runtime. Its state is Abandoned, so
    // wake returns false without touching the destroyed context.
    EXPECT_FALSE(waiter->wake());
}

}  // namespace
}  // namespace utils::runtime
