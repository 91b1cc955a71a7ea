/*
 * Keeps the progress records of a job in one mutex-guarded state and sends a copy of the whole
 * list as an event when a record changes. The list object and its handles share that state by
 * shared_ptr, so a handle stays usable after the list object is gone. A handle stores only an id;
 * its changes pass through update, which takes the lock, finds the record, edits it and then
 * forwards at once or subject to the time window.
 */
#include "backend/jobs/tasks.hpp"

#include <limits>
#include <utility>

using backend::events::EventSender;
using bridge::message::InstanceTaskView;
using bridge::message::SharedList;
using bridge::message::TaskKind;
using instance::handle::InstanceHandle;

namespace backend::tasks {

namespace detail {

struct ListState {
    ListState(InstanceHandle h, EventSender e, backend::events::ActivityId a, Clock c)
        : handle(std::move(h)), events(std::move(e)), activity(a), clock(std::move(c)) {}

    InstanceHandle handle;
    EventSender events;
    backend::events::ActivityId activity = 0;
    Clock clock;

    std::mutex mutex;
    std::vector<InstanceTaskView> tasks;
    // Empty until the first forward, which lets a throttled change through without comparing
    // times.
    std::optional<std::chrono::steady_clock::time_point> last_forward;
    std::uint64_t next_id = 0;

    // The pointer is valid only while the lock is held, since another thread's push_back may
    // reallocate the vector.
    InstanceTaskView* find(std::uint64_t id) {
        for (auto& task : tasks) {
            if (task.id == id) {
                return &task;
            }
        }
        return nullptr;
    }

    // Called with the lock held, so the copies reach the loop in the order of
    // the changes.
    void emit_locked() {
        // Immediate forwards set the time too, so they also hold back the counting that follows.
        last_forward = clock();
        events.send(
            backend::events::InstanceTasks{handle, bridge::message::share(tasks), activity});
    }

    // A held back change stays in tasks and leaves with the next forward; no timer sends it. After
    // a forward at 0 ms, an increment at 32 ms waits and one at 33 ms goes out.
    void emit_throttled_locked() {
        if (!last_forward || clock() - *last_forward >= FORWARD_INTERVAL) {
            emit_locked();
        }
    }
};

}  // namespace detail

namespace {

// An unknown id changes and sends nothing. The change runs under a non-recursive mutex, so it must
// not call back into the list or a handle.
template <class Change>
void update(const std::shared_ptr<detail::ListState>& state, std::uint64_t id, bool throttled,
            Change&& change) {
    std::lock_guard lock(state->mutex);
    auto* task = state->find(id);
    if (task == nullptr) {
        return;
    }
    change(*task);
    if (throttled) {
        state->emit_throttled_locked();
    } else {
        state->emit_locked();
    }
}

}  // namespace

InstanceTaskList::InstanceTaskList(InstanceHandle handle, EventSender events, Clock clock)
    : InstanceTaskList(std::move(handle), std::move(events), 0, std::move(clock)) {}

InstanceTaskList::InstanceTaskList(InstanceHandle handle, EventSender events,
                                   backend::events::ActivityId activity, Clock clock)
    : state_(std::make_shared<detail::ListState>(std::move(handle), std::move(events), activity,
                                                 std::move(clock))) {}

TaskHandle InstanceTaskList::task(TaskKind kind, bool counts_bytes, std::string label) const {
    std::lock_guard lock(state_->mutex);
    // Taking the id and appending under one lock keeps each id equal to its record's index.
    auto id = state_->next_id++;
    state_->tasks.push_back(InstanceTaskView{bridge::message::share(std::move(label)), id, 0, 0,
                                             kind, counts_bytes, false});
    state_->emit_locked();
    return TaskHandle(state_, id);
}

SharedList<InstanceTaskView> InstanceTaskList::snapshot() const {
    std::lock_guard lock(state_->mutex);
    return bridge::message::share(state_->tasks);
}

backend::events::ActivityId InstanceTaskList::activity() const {
    // Needs no lock, because activity is not written after construction.
    return state_->activity;
}

void TaskHandle::set_length(std::uint64_t total) const {
    update(state_, id_, false, [total](InstanceTaskView& task) {
        task.total = total;
        task.current = 0;
        task.finished = false;
    });
}

void TaskHandle::inc(std::uint64_t delta) const {
    update(state_, id_, true, [delta](InstanceTaskView& task) {
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        // Compares against the room left, as the sum itself could wrap: at current 5, adding the
        // maximum gives the maximum, not 4.
        task.current = delta > max - task.current ? max : task.current + delta;
    });
}

void TaskHandle::dec(std::uint64_t delta) const {
    update(state_, id_, true, [delta](InstanceTaskView& task) {
        task.current = delta > task.current ? 0 : task.current - delta;
    });
}

void TaskHandle::set_message(std::string_view label) const {
    update(state_, id_, false, [label](InstanceTaskView& task) {
        task.label = bridge::message::share(std::string(label));
    });
}

void TaskHandle::finish() const {
    update(state_, id_, false, [](InstanceTaskView& task) {
        // A total of 0 is left alone. With 12 counted, a total of 10 becomes 12; with 7 counted it
        // stays 10.
        if (task.total != 0 && task.total < task.current) {
            task.total = task.current;
        }
        task.finished = true;
    });
}

}  // namespace backend::tasks
