/*
 * Checks the task list through what it sends and what its snapshot holds. Most tests use a fixture
 * that joins a list to a hand-moved clock and to the receiving end of its event queue, so the time
 * window is tested without sleeping. The threaded test and the one with a dropped receiver build
 * their own list on the default steady clock.
 */
#include "backend/jobs/tasks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

using bridge::message::InstanceTaskView;
using bridge::message::TaskKind;
using instance::handle::InstanceHandle;

namespace backend::tasks {

// Reaches a task the list does not have, which the interface cannot make.
struct TaskHandleAccess {
    static TaskHandle with_id(const TaskHandle& handle, std::uint64_t id) {
        // Works through friendship with TaskHandle, whose constructor is private. The result
        // shares the given handle's list state and differs only in its id.
        return TaskHandle(handle.state_, id);
    }
};

namespace {

using namespace std::chrono_literals;
using backend::events::InstanceTasks;

// A list on a clock the test moves, and the loop's end of its events.
struct Fixture {
    std::chrono::steady_clock::time_point now{};
    std::pair<backend::events::EventSender, backend::events::EventReceiver> queue =
        backend::events::create_event_queue();
    // Must come after queue, since members are initialized in declaration order and this one
    // copies queue.first. The lambda holds this, so a fixture must stay where it was built.
    InstanceTaskList list{InstanceHandle{"local:one"}, queue.first, [this] { return now; }};

    // Every forward so far.
    std::vector<std::vector<InstanceTaskView>> forwards() {
        std::vector<std::vector<InstanceTaskView>> out;
        // Draining empties the queue, so a later call returns only what was sent since. Tests also
        // call this just to discard earlier forwards.
        for (auto& event : queue.second.drain()) {
            const auto* tasks = event.get_if<InstanceTasks>();
            EXPECT_NE(tasks, nullptr);
            EXPECT_EQ(tasks->handle.text, "local:one");
            out.push_back(*tasks->tasks);
        }
        return out;
    }
};

TEST(TaskList, EveryChangeButCountingIsForwardedAtOnceWithTheWholeList) {
    Fixture f;
    auto first = f.list.task(TaskKind::Download, true, "Downloading install files");
    auto second = f.list.task(TaskKind::Java, false, "Checking Java");
    first.set_length(10);
    second.set_message("Checking Java again");
    second.finish();
    auto forwards = f.forwards();
    // Two creations, the length, the label and the finish make five.
    ASSERT_EQ(forwards.size(), 5u);
    EXPECT_EQ(forwards[0].size(), 1u);
    ASSERT_EQ(forwards[4].size(), 2u);
    EXPECT_EQ(forwards[4][0].id, 0u);
    EXPECT_EQ(forwards[4][0].total, 10u);
    EXPECT_TRUE(forwards[4][0].counts_bytes);
    EXPECT_EQ(forwards[4][1].id, 1u);
    EXPECT_EQ(*forwards[4][1].label, "Checking Java again");
    EXPECT_EQ(forwards[4][1].kind, TaskKind::Java);
    EXPECT_TRUE(forwards[4][1].finished);
    // The snapshot forwards nothing.
    EXPECT_EQ(f.list.snapshot()->size(), 2u);
    EXPECT_TRUE(f.forwards().empty());
}

TEST(TaskList, CountingIsForwardedAtMostOncePer33Milliseconds) {
    Fixture f;
    auto task = f.list.task(TaskKind::Check, false, "Checking install files");
    // Drops the forward made by the creation, whose time still starts the window.
    f.forwards();
    f.now += 1ms;
    task.inc(1);
    f.now += 1ms;
    task.inc(2);
    EXPECT_TRUE(f.forwards().empty()) << "within 33 ms of the last forward";
    // The clock is now 1 + 1 + 31 = 33 ms past the creation; the limit is inclusive, so this
    // decrement goes out. It carries the held back counts as well: 1 + 2 - 1 = 2.
    f.now += 31ms;
    task.dec(1);
    auto forwards = f.forwards();
    ASSERT_EQ(forwards.size(), 1u) << "33 ms after the last forward";
    EXPECT_EQ(forwards[0][0].current, 2u);
    f.now += 1ms;
    task.inc(5);
    EXPECT_TRUE(f.forwards().empty());
    task.finish();
    forwards = f.forwards();
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0][0].current, 7u) << "the held back increment comes with the next forward";
    EXPECT_TRUE(forwards[0][0].finished);
}

TEST(TaskList, AnyForwardOfTheListRestartsTheWindow) {
    Fixture f;
    auto a = f.list.task(TaskKind::Download, true, "a");
    f.now += 40ms;
    auto b = f.list.task(TaskKind::Download, true, "b");
    f.forwards();
    f.now += 10ms;
    // It is 50 ms since a was created but only 10 ms since b was, and the window belongs to the
    // list, not to the task.
    a.inc(1);
    EXPECT_TRUE(f.forwards().empty()) << "b's creation forwarded 10 ms ago";
}

TEST(TaskList, CountsSaturateAndFinishRaisesOnlyAKnownTotal) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t total;
        std::uint64_t current;
        std::uint64_t total_after_finish;
    };
    // In order: an unset total stays 0, a total that was passed rises to the count, and a total
    // not reached is kept.
    for (auto c : {Case{0, 12, 0}, Case{10, 12, 12}, Case{10, 7, 10}}) {
        Fixture f;
        auto task = f.list.task(TaskKind::Copy, false, "Copying files");
        if (c.total != 0) {
            task.set_length(c.total);
        }
        // Has to follow set_length, which puts the count back to 0.
        task.inc(c.current);
        task.finish();
        // Copies the record, because the snapshot is a temporary that ends with this statement.
        auto view = f.list.snapshot()->at(0);
        EXPECT_EQ(view.total, c.total_after_finish) << c.total << "/" << c.current;
        EXPECT_EQ(view.current, c.current);
    }

    Fixture f;
    auto task = f.list.task(TaskKind::Copy, false, "Copying files");
    task.inc(5);
    // Plain addition would wrap 5 plus the maximum round to 4.
    task.inc(max);
    EXPECT_EQ(f.list.snapshot()->at(0).current, max);
    // Brings the count down from the maximum to 0, so the next steps try 2 - 5, which must stop at
    // 0 instead of wrapping.
    task.set_length(3);
    task.inc(2);
    task.dec(5);
    EXPECT_EQ(f.list.snapshot()->at(0).current, 0u);
}

TEST(TaskList, SetLengthAfterFinishRestartsTheTask) {
    Fixture f;
    auto task = f.list.task(TaskKind::Download, true, "Downloading install files");
    task.inc(3);
    task.finish();
    // Resets the count of 3 and clears the finished flag along with setting the new total.
    task.set_length(5);
    auto view = f.list.snapshot()->at(0);
    EXPECT_EQ(view.current, 0u);
    EXPECT_EQ(view.total, 5u);
    EXPECT_FALSE(view.finished);
}

TEST(TaskList, AHandleOfNoTaskChangesAndSendsNothing) {
    Fixture f;
    auto task = f.list.task(TaskKind::Download, true, "x");
    f.forwards();
    // The list holds only id 0, so looking up 7 finds nothing and each call below returns before
    // it changes or forwards.
    auto stray = TaskHandleAccess::with_id(task, 7);
    stray.set_length(4);
    stray.finish();
    stray.set_message("y");
    EXPECT_TRUE(f.forwards().empty());
    EXPECT_EQ(*f.list.snapshot()->at(0).label, "x");
    EXPECT_EQ(f.list.snapshot()->at(0).total, 0u);
}

TEST(TaskList, IdsFromManyThreadsAreUniqueAndDense) {
    auto queue = backend::events::create_event_queue();
    InstanceTaskList list(InstanceHandle{"local:many"}, queue.first);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Creations race across the threads, while each increment goes through the handle
                // just returned and may be held back by the window.
                list.task(TaskKind::Check, false, "t").inc(1);
            }
        });
    }
    // All threads must be done before the snapshot and the drain, or the totals of 8 * 50 = 400
    // would not be settled.
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::uint64_t> ids;
    auto tasks = list.snapshot();
    for (std::size_t i = 0; i < tasks->size(); ++i) {
        // Holds whatever the interleaving, since the id is taken and the record appended under the
        // same lock.
        EXPECT_EQ((*tasks)[i].id, i) << "creation order";
        ids.insert((*tasks)[i].id);
    }
    EXPECT_EQ(ids.size(), 400u);
    // Every forward holds every change made before it, so the lists grow.
    std::size_t last = 0;
    // Events are sent with the list's lock held, so the queue order is the order of the changes.
    for (auto& event : queue.second.drain()) {
        auto size = event.get_if<InstanceTasks>()->tasks->size();
        EXPECT_GE(size, last);
        last = size;
    }
    // The last creation is forwarded at once with all 400 records, and increments after it do not
    // alter the size.
    EXPECT_EQ(last, 400u);
}

TEST(TaskList, ForwardsAfterTheLoopIsGoneAreDropped) {
    auto queue = backend::events::create_event_queue();
    InstanceTaskList list(InstanceHandle{"local:gone"}, queue.first);
    { auto receiver = std::move(queue.second); }
    // The receiver was moved into the inner scope above and destroyed there, so the creation and
    // the finish both send with no one to read.
    auto task = list.task(TaskKind::SignIn, false, "Signing in");
    task.finish();
    // The list's own state still changes when a send has no receiver.
    EXPECT_TRUE(list.snapshot()->at(0).finished);
}

}  // namespace
}  // namespace backend::tasks
