/*
 * Exercises the channel's rules on order, closing, destruction of messages, cancelled receives and
 * the ready callback, from single-threaded steps to many producers at once. Coroutines run on a
 * Runtime, while plain threads act as senders from outside; futures bring results back to the test
 * thread. The racing tests number their messages, so a lost, repeated or reordered one shows as a
 * wrong number or count. Endpoints are often moved into a short inner scope, whose end drops them
 * at a known point.
 */
#include "utils/async/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <future>
#include <map>
#include <random>
#include <thread>

namespace utils::channel {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using runtime::Runtime;

// Records its destruction, so tests can see when and in which order a
// channel destroys messages.
struct Tracked {
    int id;
    // Shared by the messages of one test; null in a moved-from object, whose end is not recorded.
    std::shared_ptr<std::vector<int>> destroyed;
    Tracked(int i, std::shared_ptr<std::vector<int>> log) : id(i), destroyed(std::move(log)) {}
    // Hands the log over, so a message records its id once, however often it is moved on its way
    // through the queue.
    Tracked(Tracked&& other) noexcept : id(other.id), destroyed(std::move(other.destroyed)) {}
    ~Tracked() {
        if (destroyed) {
            destroyed->push_back(id);
        }
    }
};

// Dropping tx takes the sender count from 2 to 1, so the queue stays open. Dropping the clone
// takes it to 0 while 2 and 3 are still queued, and both must come out before the end shows.
TEST(Channel, LastSenderGoneDeliversQueuedMessagesThenCloses) {
    Runtime rt(2);
    auto [tx, rx] = unbounded<int>();
    auto clone = tx;
    tx.send(1);
    clone.send(2);
    tx.send(3);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), 1);
    { auto gone = std::move(clone); }
    EXPECT_EQ(rt.block_on(rx.recv()), 2);
    EXPECT_EQ(rt.block_on(rx.recv()), 3);
    EXPECT_EQ(rt.block_on(rx.recv()), std::nullopt);
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::Closed}));
}

TEST(Channel, TryRecvTellsEmptyFromClosed) {
    auto [tx, rx] = unbounded<int>();
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::Empty}));
    tx.send(7);
    EXPECT_EQ(rx.drain(), std::vector<int>{7});
    // An empty vector does not tell an open queue from a closed one; for that a consumer needs the
    // error of try_recv.
    EXPECT_EQ(rx.drain(), std::vector<int>{});
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::Closed}));
}

TEST(Channel, ReceiveTaskKeepsItsQueueWhenTheReceiverMovesBeforeItIsAwaited) {
    Runtime rt(2);
    auto [tx, rx] = unbounded<int>();
    // Neither task has begun to run when rx is moved away. One that reached its queue through rx
    // would find a null pointer by then.
    auto receive = rx.recv();
    auto ready = rx.wait_ready();
    auto moved = std::move(rx);
    tx.send(4);
    // This wait takes nothing, so the 4 is still there for the other task.
    rt.block_on(std::move(ready));
    EXPECT_EQ(rt.block_on(std::move(receive)), 4);
}

TEST(Channel, DroppedReceiverDestroysQueuedMessagesOldestFirstAndLaterSendsAtOnce) {
    auto destroyed = std::make_shared<std::vector<int>>();
    auto [tx, rx] = unbounded<Tracked>();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(tx.send(Tracked(i, destroyed)));
    }
    // The temporaries emptied by moving into the queue are gone already, but they record nothing.
    EXPECT_TRUE(destroyed->empty());
    { auto gone = std::move(rx); }
    EXPECT_EQ(*destroyed, (std::vector<int>{1, 2, 3}));
    // The refused message never enters the queue; it dies with the parameter of send, so its id is
    // in the log when the next statement looks.
    EXPECT_FALSE(tx.send(Tracked(4, destroyed)));
    EXPECT_EQ(*destroyed, (std::vector<int>{1, 2, 3, 4}));
}

// Declared ahead, since the message type contains a sender for a queue of that same type.
struct HoldsSender;
using SelfChannel = Sender<HoldsSender>;
struct HoldsSender {
    std::optional<SelfChannel> sender;
};

TEST(Channel, QueuedMessageMayHoldTheLastSenderOfItsOwnQueue) {
    auto [tx, rx] = unbounded<HoldsSender>();
    // The copy raises the sender count to 2. Once tx goes, the only sender left sits inside the
    // queue that it keeps alive, a cycle which closing the receiver breaks by moving the messages
    // out.
    tx.send(HoldsSender{tx});
    { auto gone = std::move(tx); }
    // Dropping the receiver destroys the message, which drops the last
    // sender; that must not take the queue's lock a second time.
    { auto gone = std::move(rx); }
    // Getting here is the result: locking the same std::mutex twice on one thread is undefined and
    // typically hangs.
    SUCCEED();
}

TEST(Channel, ManyProducersOnManyThreadsKeepEachProducersOrder) {
    constexpr int producers = 8;
    constexpr int per_producer = 5000;
    Runtime rt(4);
    auto [tx, rx] = unbounded<std::pair<int, int>>();

    // Receives on a thread of its own, so messages are taken while the producers are still
    // sending.
    auto consumer = std::async(std::launch::async, [&rt, &rx] {
        return rt.block_on(
            [](Receiver<std::pair<int, int>>& rx) -> runtime::Task<std::vector<int>> {
                // next[p] is the number expected from producer p. Producers may interleave freely,
                // but each one's messages must count 0, 1, 2 and so on, so a final 5000 without a
                // failed check proves both order and completeness.
                std::vector<int> next(producers, 0);
                while (auto message = co_await rx.recv()) {
                    auto [producer, seq] = *message;
                    EXPECT_EQ(seq, next[producer]) << "producer " << producer;
                    next[producer] = seq + 1;
                }
                co_return next;
            }(rx));
    });

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // Each thread owns a copy of the sender, which goes when the thread ends. As the test's
        // own tx is dropped after this loop, the last producer to finish closes the queue and so
        // ends the consumer's loop.
        threads.emplace_back([p, sender = tx] {
            for (int i = 0; i < per_producer; ++i) {
                sender.send({p, i});
            }
        });
    }
    { auto gone = std::move(tx); }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(consumer.get(), std::vector<int>(producers, per_producer));
}

// A receive cancelled in the same instant as a message arrives either returns
// that message or leaves it queued, for every kind of cancellation the
// waiting coroutine accepts.
class CancelledRecv : public ::testing::TestWithParam<asio::cancellation_type_t> {};

TEST_P(CancelledRecv, NeverLosesAMessage) {
    const auto type = GetParam();
    Runtime rt(4);
    // The strand keeps the receive and the emit from running at the same time, which a
    // cancellation signal needs. The send comes from a thread outside it and races with both.
    auto strand = asio::make_strand(rt.executor());
    auto [tx, rx] = unbounded<int>();
    // A fixed seed repeats the same spin counts on each run; only the thread timing differs.
    std::mt19937 random(42);
    int delivered = 0;
    int left_queued = 0;

    for (int k = 0; k < 2000; ++k) {
        asio::cancellation_signal signal;
        std::promise<std::optional<int>> outcome;  // none: the receive was cancelled
        auto receive = [](Receiver<int>& rx) -> runtime::Task<std::optional<int>> {
            // A spawned coroutine accepts only terminal cancellation by default. This admits
            // partial as well, without which that case would never interrupt the wait.
            co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
            co_return co_await rx.recv();
        };
        asio::co_spawn(strand, receive(rx),
                       asio::bind_cancellation_slot(
                           signal.slot(), [&](std::exception_ptr error, std::optional<int> got) {
                               // tx outlives the loop, so the queue cannot close and an empty
                               // outcome can only come from the cancellation.
                               outcome.set_value(error ? std::nullopt : got);
                           }));
        // Varies which of the send and the cancellation comes first.
        auto spin = random() % 200;
        std::thread sender([&, spin] {
            // Atomic, because a plain counter would let the compiler drop the empty loop.
            std::atomic<unsigned> spun = 0;
            while (spun.fetch_add(1, std::memory_order_relaxed) < spin) {
            }
            tx.send(k);
        });
        asio::post(strand, [&] { signal.emit(type); });
        // Joined before the outcome is judged, so message k has been either delivered or queued
        // when try_recv looks.
        sender.join();
        auto got = outcome.get_future().get();
        if (got) {
            ASSERT_EQ(*got, k);
            ASSERT_EQ(rx.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::Empty}));
            ++delivered;
        } else {
            // Also takes k out again, so the next round starts with an empty queue.
            ASSERT_EQ(rx.try_recv(), k) << "the message of a cancelled receive was lost";
            ++left_queued;
        }
        // The signal must outlive anything still running on the strand.
        std::promise<void> idle;
        // The strand runs its handlers in the order posted, so this one comes after the emit.
        // Without the wait, a quickly delivered message could end the round while the emit still
        // refers to a destroyed signal.
        asio::post(strand, [&] { idle.set_value(); });
        idle.get_future().get();
    }
    // How the rounds split depends on timing, so only the sum is fixed.
    EXPECT_EQ(delivered + left_queued, 2000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CancelledRecv,
                         ::testing::Values(asio::cancellation_type::terminal,
                                           asio::cancellation_type::partial),
                         [](const auto& info) {
                             // Becomes part of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores.
                             return info.param == asio::cancellation_type::terminal ? "Terminal"
                                                                                    : "Partial";
                         });

// The service loop's wait: two queues and a timer at once, taking one item
// per round from the first ready source in a rotating order.
TEST(Channel, WaitingOnTwoQueuesAndATimerLosesNothing) {
    constexpr int per_queue = 3000;
    Runtime rt(4);
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();

    auto loop = [](Receiver<int>& a, Receiver<int>& b) -> runtime::Task<std::map<int, int>> {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, 1ms);
        std::map<int, int> taken;  // source -> items
        std::vector<int> next{0, 0};
        bool a_open = true;
        bool b_open = true;
        unsigned start = 0;
        while (a_open || b_open) {
            // Which branch won is ignored: several sources may be ready at once, and the loop
            // below asks each for itself.
            co_await (a.wait_ready() || b.wait_ready() || timer.async_wait(asio::use_awaitable));
            for (unsigned i = 0; i < 3; ++i) {
                // Source 0 is the timer, 1 is a and 2 is b. With start at 2 the order is 2, 0, 1,
                // so each source goes first every third round and a busy one cannot starve the
                // others.
                unsigned source = (start + i) % 3;
                if (source == 0) {
                    // Asks the clock, as the winner is not known here. A timer wait that lost the
                    // race was cancelled but kept its expiry, so an overdue timer is still
                    // noticed.
                    if (timer.expiry() <= asio::steady_timer::clock_type::now()) {
                        ++taken[0];
                        timer.expires_after(1ms);
                        break;
                    }
                    continue;
                }
                auto& rx = source == 1 ? a : b;
                auto message = rx.try_recv();
                if (message) {
                    EXPECT_EQ(*message, next[source - 1]++);
                    ++taken[source];
                    break;
                }
                // try_recv reports Closed only when nothing is queued, so a flag cannot drop while
                // items remain.
                if (message.error().kind == TryRecvError::Kind::Closed) {
                    (source == 1 ? a_open : b_open) = false;
                }
            }
            ++start;
        }
        co_return taken;
    };

    auto consumer = std::async(std::launch::async, [&] { return rt.block_on(loop(a_rx, b_rx)); });
    // The sender moves into the thread and goes with it, closing the queue; the consumer's loop
    // ends only after both queues have closed.
    std::thread a_producer([sender = std::move(a_tx)] {
        for (int i = 0; i < per_queue; ++i) {
            sender.send(i);
        }
    });
    std::thread b_producer([sender = std::move(b_tx)] {
        for (int i = 0; i < per_queue; ++i) {
            sender.send(i);
            if (i % 100 == 0) {
                std::this_thread::yield();
            }
        }
    });
    a_producer.join();
    b_producer.join();
    auto taken = consumer.get();
    // The timer's count is left unchecked, since it depends on how long the run takes.
    EXPECT_EQ(taken[1], per_queue);
    EXPECT_EQ(taken[2], per_queue);
}

TEST(Channel, LosingWaitsLeaveTheirQueueAndTheTimerUntouched) {
    Runtime rt(2);
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();
    auto result = rt.block_on([](Sender<int>& b_tx, Receiver<int>& a,
                                 Receiver<int>& b) -> runtime::Task<std::pair<std::size_t, bool>> {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, 1h);
        auto deadline = timer.expiry();
        // Sent before the race, so b is ready at once. Queue a is empty and the timer an hour
        // away, which leaves index 1 as the only possible winner.
        b_tx.send(5);
        auto winner =
            co_await (a.wait_ready() || b.wait_ready() || timer.async_wait(asio::use_awaitable));
        co_return std::pair{winner.index(), timer.expiry() == deadline};
    }(b_tx, a_rx, b_rx));
    EXPECT_EQ(result.first, 1u);
    EXPECT_TRUE(result.second) << "the timer lost its deadline";
    EXPECT_EQ(b_rx.try_recv(), 5) << "waiting must not take the message";
    // The lost wait on a must not disturb a later send and receive on that queue.
    a_tx.send(6);
    EXPECT_EQ(rt.block_on(a_rx.recv()), 6);
}

TEST(Channel, CallbackFiresFromTheSendingThreadWhenTheQueueGoesFromEmptyToNonEmpty) {
    auto [tx, rx] = unbounded<int>();
    std::vector<std::thread::id> calls;
    // The vector needs no lock: the sending thread is joined before the test reads it.
    rx.on_ready([&] { calls.push_back(std::this_thread::get_id()); });
    EXPECT_TRUE(calls.empty()) << "nothing was queued at registration";

    std::thread([sender = tx] {
        sender.send(1);
        sender.send(2);
    }).join();
    // The second send found 1 still queued, so only the first called back.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0], std::this_thread::get_id());

    EXPECT_EQ(rx.drain(), (std::vector<int>{1, 2}));
    tx.send(3);
    EXPECT_EQ(calls.size(), 2u);
    { auto gone = std::move(tx); }
    // 3 is still queued at this point, so the third call can only come from closing.
    EXPECT_EQ(calls.size(), 3u) << "closing wakes the consumer too";

    rx.on_ready(nullptr);
    EXPECT_EQ(rx.try_recv(), 3);
    EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError{TryRecvError::Kind::Closed}));
}

TEST(Channel, CallbackRegisteredLateFiresAtOnceForWhatIsQueued) {
    auto [tx, rx] = unbounded<int>();
    tx.send(1);
    int calls = 0;
    // The callback runs inside on_ready, on this thread, so the count is already 1 when the call
    // returns.
    rx.on_ready([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    tx.send(2);  // still non-empty: no new wake-up
    EXPECT_EQ(calls, 1);
}

// A consumer outside Asio (the user interface) woken only by the callback
// gets every message from many threads.
TEST(Channel, CallbackConsumerMissesNoWakeUp) {
    constexpr int producers = 4;
    constexpr int per_producer = 5000;
    auto [tx, rx] = unbounded<int>();
    std::mutex mutex;
    std::condition_variable woken;
    // Remembers a wake-up that arrives while the consumer is busy taking messages; a bare
    // notification would be lost then.
    bool pending = false;
    rx.on_ready([&] {
        std::lock_guard lock(mutex);
        pending = true;
        woken.notify_one();
    });

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([sender = tx] {
            for (int i = 0; i < per_producer; ++i) {
                sender.send(i);
            }
        });
    }
    { auto gone = std::move(tx); }

    int received = 0;
    for (bool closed = false; !closed;) {
        {
            std::unique_lock lock(mutex);
            woken.wait(lock, [&] { return pending; });
            // Cleared before the queue is emptied. Clearing it afterwards could wipe out the
            // wake-up for a message that came after the last try_recv.
            pending = false;
        }
        // Has to go on until try_recv fails: while anything stays queued, further sends do not
        // call back.
        for (;;) {
            auto message = rx.try_recv();
            if (message) {
                ++received;
            } else {
                // Closing calls back too, so a consumer that saw only Empty here is woken once
                // more to learn of the end.
                closed = message.error().kind == TryRecvError::Kind::Closed;
                break;
            }
        }
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(received, producers * per_producer);
}

TEST(Oneshot, ReceiverLearnsWhatBecameOfTheSender) {
    struct Case {
        const char* name;
        bool send;
        std::optional<int> expected;
    };
    for (const auto& c : {Case{"sent", true, 9}, Case{"dropped unsent", false, std::nullopt}}) {
        Runtime rt(2);
        auto [tx, rx] = oneshot<int>();
        // In the unsent case the thread just ends and its captured sender goes with it, which
        // closes the queue.
        std::thread other([c, sender = std::move(tx)]() mutable {
            if (c.send) {
                EXPECT_TRUE(sender.send(9));
                EXPECT_FALSE(sender.send(10)) << "a one-shot sender sends once";
            }
        });
        EXPECT_EQ(rt.block_on(rx.recv()), c.expected) << c.name;
        // Even after a 9 this gives none and does not wait forever, because a one-shot sender lets
        // go of the queue within its first send.
        EXPECT_EQ(rt.block_on(rx.recv()), std::nullopt) << c.name;
        other.join();
    }
}

TEST(Oneshot, SendToADroppedReceiverDestroysTheMessage) {
    auto destroyed = std::make_shared<std::vector<int>>();
    auto [tx, rx] = oneshot<Tracked>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(Tracked(1, destroyed)));
    // One entry, although the message was moved through two nested send calls.
    EXPECT_EQ(*destroyed, std::vector<int>{1});
}

TEST(Channel, RuntimeTornDownUnderAWaitingReceiver) {
    auto [tx, rx] = unbounded<int>();
    {
        Runtime rt(1);
        std::promise<void> waiting;
        // The receiver moves into the coroutine's frame, its only owner from then on. Destroying
        // that frame closes the receiving end, so the send after this scope is refused and not
        // queued.
        runtime::spawn(rt.executor(),
                       [](Receiver<int> rx, std::promise<void>& waiting) -> runtime::Task<void> {
                           // Set before the receive begins, so the runtime may be torn down just
                           // before the wait or during it.
                           waiting.set_value();
                           co_await rx.recv();
                       }(std::move(rx), waiting));
        waiting.get_future().get();
    }
    // The waiting coroutine, and the receiver it owned, were destroyed with
    // the runtime; sending afterwards is harmless.
    EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace utils::channel
