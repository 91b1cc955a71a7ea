/*
 * Carries a signal from its handler to the event loop through a pipe. `install` makes the pipe and
 * then sets the handlers; `on_signal` writes one byte, and `take_pending` drains what has
 * gathered. The two atomic descriptors are the state they share, and nothing here closes them.
 */
#include "frontend/quit_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "utils/error.hpp"

namespace frontend::quit_signals {

namespace {

std::atomic<int> write_fd{-1};
std::atomic<int> read_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

extern "C" void on_signal(int signal) {
    // The handler may interrupt code between a failed call and its look at `errno`.
    int saved = errno;
    auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a quit request; nothing is lost.
    [[maybe_unused]] auto written = ::write(write_fd.load(), &byte, 1);
    errno = saved;
}

std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

}  // namespace

std::string QuitSignalsError::message() const {
    switch (kind) {
        case Kind::Pipe:
            return utils::error::with_cause("failed to create the quit signal pipe", cause);
        case Kind::Handler:
            return utils::error::with_cause("failed to install the quit signal handler", cause);
    }
    return "failed to set up quit signals";
}

std::expected<void, QuitSignalsError> install() {
    static std::mutex mutex;
    static bool installed = false;
    std::lock_guard lock(mutex);
    if (installed) {
        return {};
    }
    // A retry after a failed handler reuses the pipe.
    if (read_fd.load() < 0) {
        int fds[2];
        // Non-blocking at both ends: a full pipe cannot stall the handler, and an empty one ends
        // the loop in `take_pending`. Close-on-exec keeps programs started later from inheriting
        // it.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return std::unexpected(QuitSignalsError{QuitSignalsError::Kind::Pipe, errno_text()});
        }
        write_fd.store(fds[1]);
        read_fd.store(fds[0]);
    }

    // Comes after the pipe, so the handler never runs with a descriptor of -1.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM}) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            // The pipe stays open: a handler already installed writes to it.
            return std::unexpected(QuitSignalsError{QuitSignalsError::Kind::Handler, errno_text()});
        }
    }
    installed = true;
    return {};
}

int read_end() {
    return read_fd.load();
}

int take_pending() {
    int fd = read_fd.load();
    if (fd < 0) {
        return 0;
    }
    int last = 0;
    unsigned char buffer[64];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With 2 and then 15 waiting, the result is 15.
            last = buffer[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return last;
    }
}

}  // namespace frontend::quit_signals
