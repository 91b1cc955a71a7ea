#pragma once

// What a test can tell of a process by its number.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <string>
#include <thread>

namespace vantor::test {

// Whether the process runs: one that ended and was not reaped yet (nobody
// reaps an orphan in some containers) does not count.
inline bool process_runs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// A child of the test that runs until `end` or until this is dropped: a
// process whose number the test can name files for.
class RunningChild {
  public:
    RunningChild() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) {
                ::pause();
            }
        }
    }
    ~RunningChild() { end(); }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // Its number, also once it has ended; negative when it could not start.
    pid_t pid() const { return pid_; }

    // Kills it and reaps it.
    void end() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
        }
    }

  private:
    pid_t pid_;
    bool ended_ = false;
};

// A thread of the test's own process that waits until this is dropped:
// its id names a thread, not a process.
class WaitingThread {
  public:
    WaitingThread() : id_(started_.get()) {}
    ~WaitingThread() {
        done_.count_down();
        thread_.join();
    }
    WaitingThread(const WaitingThread&) = delete;
    WaitingThread& operator=(const WaitingThread&) = delete;

    pid_t id() const { return id_; }

  private:
    std::promise<pid_t> id_promise_;
    std::future<pid_t> started_ = id_promise_.get_future();
    std::latch done_{1};
    std::thread thread_{[this] {
        id_promise_.set_value(::gettid());
        done_.wait();
    }};
    pid_t id_;
};

}  // namespace vantor::test
