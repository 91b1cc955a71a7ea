#pragma once

// The progress interface of long file operations.

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace utils::progress {

// One progress line. A single tracker is shared by many concurrent
// sub-operations (parallel hashing, parallel downloads), so every operation
// is const, must be safe to call from several threads at once, and never
// reports a failure back to the operation that drives it.
class ProgressTracker {
  public:
    virtual ~ProgressTracker();

    // Announces the total amount of work and restarts the done count at zero.
    virtual void set_length(std::uint64_t total) const = 0;
    // `delta` more units are done.
    virtual void inc(std::uint64_t delta) const = 0;
    // `delta` units counted earlier are taken back, to be done again.
    virtual void dec(std::uint64_t delta) const = 0;
    // Replaces the label of the line.
    virtual void set_message(std::string_view text) const = 0;
    // The operation is over.
    virtual void finish() const = 0;

  protected:
    ProgressTracker() = default;
    ProgressTracker(const ProgressTracker&) = default;
    ProgressTracker& operator=(const ProgressTracker&) = default;
};

// A tracker that ignores every report.
class NoProgressBar final : public ProgressTracker {
  public:
    NoProgressBar() = default;
    void set_length(std::uint64_t) const override {}
    void inc(std::uint64_t) const override {}
    void dec(std::uint64_t) const override {}
    void set_message(std::string_view) const override {}
    void finish() const override {}
};

// Operations that take a tracker over accept any implementation by value.
template <class T>
concept Tracker = std::derived_from<std::remove_cvref_t<T>, ProgressTracker> &&
    std::move_constructible<std::remove_cvref_t<T>>;

}  // namespace utils::progress
