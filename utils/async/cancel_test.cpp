/*
 * Checks that cancelling a token reaches its waiting coroutines, and that such a wait can itself
 * lose a race or be aborted. Channels and a promise carry what the coroutines saw back to the test
 * thread. In the races, the index of the variant that || returns tells which branch finished
 * first.
 */
#include "utils/async/cancel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <future>
#include <set>
#include <thread>

#include "utils/async/channel.hpp"

using utils::runtime::Task;

namespace utils::cancel {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using runtime::Runtime;

TEST(CancellationToken, CancelWakesEveryWaiterOnEveryThread) {
    Runtime rt(4);
    CancellationToken token;
    auto [woken_tx, woken_rx] = channel::unbounded<int>();
    auto [waiting_tx, waiting_rx] = channel::unbounded<int>();
    for (int i = 0; i < 5; ++i) {
        // The token and senders are parameters because the coroutine frame keeps its own copies of
        // those; captures would die with the temporary lambda.
        runtime::spawn(rt.executor(),
                       [](CancellationToken token, int id, channel::Sender<int> waiting,
                          channel::Sender<int> woken) -> Task<void> {
                           waiting.send(id);
                           co_await token.cancelled();
                           woken.send(id);
                       }(token, i, waiting_tx, woken_tx));
    }
    // Five messages show that every task has started. Each is sent just before the wait, so the
    // cancel below may still overtake some of them, and both orders must work.
    for (int i = 0; i < 5; ++i) {
        rt.block_on(waiting_rx.recv());
    }
    EXPECT_EQ(woken_rx.try_recv(),
              std::unexpected(channel::TryRecvError{channel::TryRecvError::Kind::Empty}));
    std::thread([copy = token] { copy.cancel(); }).join();
    EXPECT_TRUE(token.is_cancelled());
    std::set<int> woken;
    for (int i = 0; i < 5; ++i) {
        // A set, so that one coroutine reporting twice could not stand in for another that never
        // woke.
        woken.insert(*rt.block_on(woken_rx.recv()));
    }
    EXPECT_EQ(woken.size(), 5u);
    // Already cancelled: completes at once; a second cancel changes nothing.
    token.cancel();
    rt.block_on(token.cancelled());
}

TEST(CancellationToken, WaitingForCancellationIsItselfCancellable) {
    Runtime rt(2);
    CancellationToken token;
    // Raced many times, as a sign-in is against its token; each lost race
    // must leave nothing behind that a later cancel trips over.
    for (int i = 0; i < 100; ++i) {
        auto winner = rt.block_on([](CancellationToken token) -> Task<std::size_t> {
            auto result = co_await (token.cancelled() || runtime::sleep_for(0ms));
            co_return result.index();
        }(token));
        // Index 1 is the sleep: the token is not cancelled yet, so its branch cannot complete.
        EXPECT_EQ(winner, 1u);
    }
    token.cancel();
    auto winner = rt.block_on([](CancellationToken token) -> Task<std::size_t> {
        auto result = co_await (token.cancelled() || runtime::sleep_for(1h));
        co_return result.index();
    }(token));
    // Index 0 is the token, which is already cancelled and so completes long before the hour is
    // over.
    EXPECT_EQ(winner, 0u);
}

TEST(CancellationToken, AbortedJobStopsWaitingForIt) {
    Runtime rt(2);
    CancellationToken token;
    std::promise<bool> outcome;
    auto job = runtime::spawn(
        rt.executor(), [](CancellationToken token, std::promise<bool>& outcome) -> Task<void> {
            try {
                co_await token.cancelled();
                outcome.set_value(true);
            } catch (const boost::system::system_error&) {
                outcome.set_value(false);
                throw;
            }
        }(token, outcome));
    job.abort();
    // get blocks until the coroutine has reported; false means that its wait ended with an
    // exception.
    EXPECT_FALSE(outcome.get_future().get());
    // Aborting one waiter must leave the shared token as it was.
    EXPECT_FALSE(token.is_cancelled());
}

}  // namespace
}  // namespace utils::cancel
