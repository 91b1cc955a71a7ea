#pragma once

// Pieces shared by the sources of the files module; not for other modules.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "utils/files.hpp"

namespace utils::files::detail {

// The IoError of a failed call about `path`.
IoError io_error(std::error_code code, const fs::path& path = {});
// The IoError of the last failed system call (errno).
IoError last_os_error(const fs::path& path = {});

// The SHA-1 of a file, read on the calling thread.
std::expected<std::string, IoError> hash_file_sync(const fs::path& path);
// The number of processors online, at least 1.
std::size_t online_processors();

// Runs `make_job(i)()` for every index below `count` on the blocking pool,
// at most `limit` at a time, started in index order. `on_done(i, result)` runs
// in the calling coroutine as each finishes, in completion order; when it
// returns false no further job starts and those still running are abandoned:
// they finish on the pool and their results are dropped. Jobs must not throw.
template <class R, class MakeJob, class OnDone>
Task<void> run_blocking_bounded(std::size_t limit, std::size_t count, MakeJob make_job,
                                OnDone on_done) {
    namespace asio = boost::asio;
    using Channel =
        asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;
    if (count == 0) {
        co_return;
    }
    limit = std::max<std::size_t>(1, std::min(limit, count));
    struct State {
        State(asio::any_io_executor ex, std::size_t count, std::size_t limit)
            : results(count), done(std::move(ex), limit) {}
        std::vector<std::optional<R>> results;
        // Holds up to `limit` finished indices, so a job never waits to report.
        Channel done;
    };
    auto state = std::make_shared<State>(co_await asio::this_coro::executor, count, limit);

    std::size_t next = 0;
    std::size_t running = 0;
    auto start_next = [&] {
        std::size_t i = next++;
        ++running;
        asio::post(runtime::blocking_pool(), [state, i, job = make_job(i)]() mutable {
            state->results[i].emplace(job());
            state->done.try_send(boost::system::error_code{}, i);
        });
    };
    while (running < limit && next < count) {
        start_next();
    }
    while (running > 0) {
        std::size_t i = co_await state->done.async_receive(asio::use_awaitable);
        --running;
        R result = std::move(*state->results[i]);
        state->results[i].reset();
        if (!on_done(i, std::move(result))) {
            co_return;
        }
        if (next < count) {
            start_next();
        }
    }
}

}  // namespace utils::files::detail
