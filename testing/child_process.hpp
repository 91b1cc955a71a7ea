#pragma once

// A test's child processes: a program, or this test binary run again for the
// running test alone, with standard output and standard error in files.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::test {

class ChildProcess {
  public:
    // Starts `argv` with `environment` ("NAME=value" entries) as its whole
    // environment; its standard output and standard error go to the files
    // "stdout" and "stderr" in `output_dir`. A start that fails fails the
    // running test.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::filesystem::path& output_dir);
    // Kills and reaps one still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const;
    // Whether it has not ended yet.
    bool running();
    // The exit status, or none when it did not exit normally within
    // `timeout`; an end by a signal fails the running test.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    std::string standard_output() const;
    std::string standard_error() const;

  private:
    bool reaped();
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

// This process's environment without the entries `drop` picks.
std::vector<std::string> environment_without(const std::function<bool(std::string_view)>& drop);

// "Suite.Name" of the running test; empty outside a test.
std::string current_test_name();

// This test binary again, running the running test alone, with `environment`
// as its environment; that test finds itself in the rerun through
// `in_rerun`. Output as for `ChildProcess`.
ChildProcess rerun_current_test(std::vector<std::string> environment,
                                const std::filesystem::path& output_dir);

// Whether this process is a rerun of the running test.
bool in_rerun();

}  // namespace vantor::test
