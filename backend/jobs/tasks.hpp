#pragma once

// The progress lines of one instance's job. Every change is forwarded to the
// service loop as a copy of the whole list; increments and decrements, which
// come in floods while downloading and hashing, at most once per 33 ms.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/events.hpp"
#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "utils/async/progress.hpp"

namespace backend::tasks {

// How long increments and decrements wait before they are forwarded.
inline constexpr std::chrono::milliseconds FORWARD_INTERVAL{33};

// The monotonic clock of a list; tests give one they move by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

namespace detail {
struct ListState;
}

class TaskHandle;

class InstanceTaskList {
  public:
    // An empty list; nothing is sent. Its reports name no activity.
    InstanceTaskList(instance::handle::InstanceHandle handle, backend::events::EventSender events,
                     Clock clock = &std::chrono::steady_clock::now);
    // The list of one activity's job: its reports carry the activity's id.
    InstanceTaskList(instance::handle::InstanceHandle handle, backend::events::EventSender events,
                     backend::events::ActivityId activity,
                     Clock clock = &std::chrono::steady_clock::now);

    // Appends a task (ids 0, 1, 2 ... in creation order) and forwards.
    TaskHandle task(bridge::message::TaskKind kind, bool counts_bytes, std::string label) const;
    // The tasks as they are now, forwarding nothing.
    bridge::message::SharedList<bridge::message::InstanceTaskView> snapshot() const;
    // The activity its reports name; 0 for none.
    backend::events::ActivityId activity() const;

  private:
    std::shared_ptr<detail::ListState> state_;
};

// One task of a list; copies act on the same task.
class TaskHandle final : public utils::progress::ProgressTracker {
  public:
    TaskHandle(const TaskHandle&) = default;
    TaskHandle& operator=(const TaskHandle&) = default;

    std::uint64_t id() const { return id_; }

    // Restarts the task at 0 of `total` and forwards.
    void set_length(std::uint64_t total) const override;
    // Saturating; forwarded only when the list has not forwarded for 33 ms.
    void inc(std::uint64_t delta) const override;
    void dec(std::uint64_t delta) const override;
    // Replaces the label and forwards.
    void set_message(std::string_view label) const override;
    // Marks the task finished (its total raised to what was counted) and
    // forwards.
    void finish() const override;

  private:
    friend class InstanceTaskList;
    friend struct TaskHandleAccess;
    TaskHandle(std::shared_ptr<detail::ListState> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}

    std::shared_ptr<detail::ListState> state_;
    std::uint64_t id_ = 0;
};

}  // namespace backend::tasks
