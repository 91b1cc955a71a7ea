#pragma once

// The one way the launcher starts a child process (the game, Java probes,
// loader installers, the system opener): from an argument vector, never
// through a shell; standard input from /dev/null unless asked otherwise;
// every descriptor of the launcher beyond the three standard ones closed in
// the child; the signal mask and dispositions reset to the defaults, so the
// launcher's own signal handling never leaks into the game.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/async/runtime.hpp"

namespace utils::process {

namespace fs = std::filesystem;

// Where a child's standard output or error goes.
enum class Stdio {
    Null,     // /dev/null
    Inherit,  // the launcher's own stream
    Capture,  // kept in memory, up to `Command::capture_limit` bytes
    // `Command::output_file`, created or truncated, and written at its end
    // (O_APPEND): when someone else truncates or rewrites the file while the
    // child runs, its next line lands at the new end, after no hole of NULs.
    File,
};

struct Command {
    // The executable. Used as given (relative to `cwd` when relative); it is
    // never looked up in PATH, see `find_in_path` for that.
    fs::path program;
    // The arguments after argv[0] (which is `program`).
    std::vector<std::string> args;
    // The child's working directory; the launcher's when unset.
    std::optional<fs::path> cwd;
    // The whole environment as "NAME=value" texts; the launcher's when unset.
    std::optional<std::vector<std::string>> environment;
    bool inherit_stdin = false;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    // Both streams that say `Stdio::File` share this file.
    std::optional<fs::path> output_file;
    // The first bytes of each captured stream kept; the rest is read and
    // dropped so the child never blocks on a full pipe.
    std::size_t capture_limit = 16 * 1024 * 1024;
    // The child leads a process group of its own, so `Child::kill_group`
    // reaches whatever it starts, and a `run` that is cancelled ends that
    // whole group before it gives up.
    bool own_process_group = false;
    // Asked, while a cancelled `run` waits for the group to end, whether a
    // member still runs; `group_has_live_members` when unset. A test stands
    // in for it to keep a member running after the kill.
    std::function<bool(pid_t group)> group_alive;
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
    // "exit code 1", "signal 9".
    std::string describe() const;
    bool operator==(const ExitStatus&) const = default;
};

struct SpawnError {
    enum class Kind { Pipe, OutputFile, Spawn };
    Kind kind = Kind::Spawn;
    // The system's text for the failure (errno), with the path where one
    // was involved.
    std::string cause;

    // "failed to start process: {cause}" and its kin.
    std::string message() const;
    bool operator==(const SpawnError&) const = default;
};

// A started child. Move-only. Dropping a child that was not waited for
// leaves it running and reaps it in the background, so it never lingers as
// a zombie; call `kill` first to stop it.
class Child {
  public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Waits until the child has ended, reading its captured streams
    // meanwhile, and reaps it. Await it once. Cancellable: a cancellation
    // stops the wait (operation_aborted) and leaves the child running.
    utils::runtime::Task<ExitStatus> wait();

    // Sends SIGKILL. Does nothing once the child was reaped.
    void kill();
    // Sends SIGKILL to the child's whole process group when it leads one
    // (`Command::own_process_group`), else to the child alone. Does nothing
    // once the child was reaped: its group id may belong to others by then.
    void kill_group();

    // What the child wrote to captured streams, complete once `wait` ended.
    const std::string& captured_out() const { return out_text_; }
    const std::string& captured_err() const { return err_text_; }

  private:
    friend std::expected<Child, SpawnError> spawn(const Command& command);
    Child() = default;
    void release() noexcept;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    bool group_leader_ = false;
    std::size_t capture_limit_ = 0;
    std::string out_text_;
    std::string err_text_;
};

// Starts the command. Fails before anything runs when a pipe or the output
// file cannot be made, or when the program cannot be started (missing, not
// executable).
std::expected<Child, SpawnError> spawn(const Command& command);

// Starts the command and forgets it: the child is reaped in the background
// whenever it ends. Safe from any thread, the user interface's included.
std::expected<void, SpawnError> spawn_detached(const Command& command);

struct Finished {
    ExitStatus status;
    std::string out;
    std::string err;
    // The child was still running at the time limit and was killed.
    bool timed_out = false;
};

// Starts the command, waits for it to end (killing it once `limit` passes)
// and returns how it ended with its captured output. When the command leads
// its own process group, a cancellation kills the whole group and waits
// until the child is reaped and no member of the group runs any more (up to
// `GROUP_END_LIMIT`) before the cancellation goes on.
inline constexpr std::chrono::seconds GROUP_END_LIMIT{10};

utils::runtime::Task<std::expected<Finished, SpawnError>> run(
    Command command, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

// When the process started, in clock ticks after the system booted (field 22
// of /proc/<pid>/stat). With the process id it names one process while the
// system runs: a number handed out again comes with a later start. Both
// count anew after a reboot (see `boot_time`). None when no process has
// that number.
std::optional<std::uint64_t> start_time(pid_t pid);

// Whether the number `pid` is a process now: the leader of a thread group,
// not only a thread of one (a signal to a thread's id reaches its process,
// so that alone would take any thread of any process for a process). One
// of another user counts, and so does one whose entry in /proc cannot be
// read.
bool is_running_process(pid_t pid);

// When the system last started, in seconds since the Unix epoch (`btime` of
// /proc/stat); none when it cannot be read.
std::optional<std::uint64_t> boot_time();

struct OpenProcessError {
    enum class Kind {
        Gone,          // no process runs with that number any more
        OtherProcess,  // the number belongs to a process that started at another time
        Open,          // the process could not be held (the system's text)
    };
    Kind kind = Kind::Gone;
    std::string cause;

    // "the process has ended", "the process id belongs to another process
    // now", "failed to open the process: {cause}".
    std::string message() const;
    bool operator==(const OpenProcessError&) const = default;
};

// A process the launcher holds without being its parent (a game an earlier
// run of the launcher started), through a pidfd: its end can be awaited and
// it can be killed, and neither ever reaches another process that takes its
// number later. How it ended cannot be known: only its parent learns that.
// Move-only; dropping it leaves the process alone.
class RunningProcess {
  public:
    // Holds the process `pid` when it still runs and started at `started`
    // (see `start_time`).
    static std::expected<RunningProcess, OpenProcessError> open(pid_t pid, std::uint64_t started);

    RunningProcess(RunningProcess&& other) noexcept;
    RunningProcess& operator=(RunningProcess&& other) noexcept;
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    ~RunningProcess();

    pid_t pid() const { return pid_; }

    // Waits until the process has ended. Cancellable: a cancellation stops
    // the wait (operation_aborted) and leaves the process running.
    utils::runtime::Task<void> wait();

    // Sends SIGKILL through the pidfd; does nothing once the process ended.
    void kill();

  private:
    RunningProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// Whether a process of the group still runs (one that has ended but was
// not reaped yet does not count).
bool group_has_live_members(pid_t group);

// The first regular, executable file called `name` in the absolute
// directories of PATH. Empty and relative PATH entries are skipped: they
// would name the current directory, and a file dropped there must never
// run in place of a system command.
std::optional<fs::path> find_in_path(const std::string& name);

}  // namespace utils::process
