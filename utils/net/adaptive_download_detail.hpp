#pragma once

// The tuning of the downloader, apart from the network: for its tests and the
// benchmark; not for other modules.

#include <chrono>
#include <cstdint>
#include <deque>

#include "utils/net/adaptive_download.hpp"

namespace utils::adaptive_download::detail {

using Clock = std::chrono::steady_clock;

// Figures of one batch, for the benchmark.
struct BatchStats {
    std::size_t max_concurrency = 0;  // the highest limit reached
    std::uint64_t attempts = 0;       // finished attempts, retries included
};

// One finished attempt in the window.
struct DownloadRecord {
    Clock::time_point at;
    std::uint64_t elapsed_ms = 0;  // 0 for a failure
    bool success = false;
};

// The results of the last WINDOW.
class SlidingWindow {
  public:
    // Adds the record, then drops those older than WINDOW at `now`
    // (strictly: an age of exactly WINDOW stays, and so does a record from
    // after `now`).
    void record(DownloadRecord record, Clock::time_point now);
    // No records; or a success rate above MIN_SUCCESS_RATE and a mean time
    // of the successes below MAX_MEAN_MS.
    bool healthy() const;

    std::uint64_t count() const { return records_.size(); }
    std::uint64_t success_count() const { return success_count_; }

  private:
    std::deque<DownloadRecord> records_;
    std::uint64_t success_count_ = 0;
    std::uint64_t success_ms_sum_ = 0;
};

// The limit on downloads in flight, reconsidered every ADJUST_EVERY finished
// attempts on the window and the attempt that completes the round.
class ConcurrencyControl {
  public:
    std::size_t limit() const { return limit_; }
    std::uint64_t timeouts_at_min() const { return timeouts_at_min_; }

    // Records one finished attempt (a success or a transient failure) at
    // `now`. False when the batch must end: the second failing round at
    // the minimum limit.
    bool on_finished(bool success, std::uint64_t elapsed_ms, Clock::time_point now);

  private:
    SlidingWindow window_;
    std::size_t limit_ = INITIAL_CONCURRENCY;
    std::uint64_t countdown_ = ADJUST_EVERY;
    std::uint64_t timeouts_at_min_ = 0;
};

}  // namespace utils::adaptive_download::detail
