#include "utils/system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utils/error.hpp"

extern char** environ;

namespace utils::process {

namespace {

namespace asio = boost::asio;
using utils::runtime::Task;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

void close_fd(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reaps a child that nobody waits for any more, whenever it ends. A thread
// that only waits touches nothing of the launcher, so it may outlive it.
void reap_in_background(pid_t pid) noexcept {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to wait with: the child is reaped when the launcher exits.
    }
}

ExitStatus status_from(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The descriptors made for one spawn, closed on every exit.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int file = -1;
    ~Pipes() {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &file}) {
            close_fd(*fd);
        }
    }
};

// Points a standard stream of the child at what `mode` asks.
int add_stdio(posix_spawn_file_actions_t& actions, int target, Stdio mode, int pipe_write,
              int file) {
    switch (mode) {
        case Stdio::Null:
            return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        case Stdio::Inherit:
            return 0;
        case Stdio::Capture:
            return posix_spawn_file_actions_adddup2(&actions, pipe_write, target);
        case Stdio::File:
            return posix_spawn_file_actions_adddup2(&actions, file, target);
    }
    return EINVAL;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Reads a captured stream to its end, keeping up to `limit` bytes.
Task<void> drain(asio::posix::stream_descriptor& stream, std::string& into, std::size_t limit) {
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer),
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) {
            throw boost::system::system_error(ec);
        }
        if (ec || n == 0) {
            co_return;
        }
        if (into.size() < limit) {
            into.append(buffer.data(), std::min(n, limit - into.size()));
        }
    }
}

// Takes what a pipe holds now, without waiting for more.
void read_available(int fd, std::string& into, std::size_t limit) {
    if (fd < 0) {
        return;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return;
    }
    char buffer[64 * 1024];
    while (true) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        if (into.size() < limit) {
            into.append(buffer, std::min(static_cast<std::size_t>(n), limit - into.size()));
        }
    }
}

Task<void> wait_readable(asio::posix::stream_descriptor& pidfd) {
    co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
}

// Lends a descriptor to an Asio object for one wait and takes it back, so
// the Child keeps owning it whether the wait ends or is cancelled.
struct Borrowed {
    asio::posix::stream_descriptor stream;
    Borrowed(const asio::any_io_executor& executor, int fd) : stream(executor) {
        if (fd >= 0) {
            stream.assign(fd);
        }
    }
    ~Borrowed() {
        if (stream.is_open()) {
            boost::system::error_code ignored;
            stream.cancel(ignored);
            stream.release();
        }
    }
};

}  // namespace

std::string ExitStatus::describe() const {
    if (code) {
        return "exit code " + std::to_string(*code);
    }
    if (signal) {
        return "signal " + std::to_string(*signal);
    }
    return "unknown status";
}

namespace {

constexpr std::array<error::KindText, 3> SPAWN_KINDS = {{
    {"Pipe", "failed to create a pipe for a child process"},
    {"OutputFile", "failed to open the output file of a child process"},
    {"Spawn", "failed to start process"},
}};

}  // namespace

std::string SpawnError::message() const {
    return error::with_cause(error::of(SPAWN_KINDS, kind).text, cause);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      reaped_(other.reaped_),
      group_leader_(other.group_leader_),
      capture_limit_(other.capture_limit_),
      out_text_(std::move(other.out_text_)),
      err_text_(std::move(other.err_text_)) {
    other.pid_ = -1;
    other.pidfd_ = other.out_fd_ = other.err_fd_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        out_fd_ = other.out_fd_;
        err_fd_ = other.err_fd_;
        reaped_ = other.reaped_;
        group_leader_ = other.group_leader_;
        capture_limit_ = other.capture_limit_;
        out_text_ = std::move(other.out_text_);
        err_text_ = std::move(other.err_text_);
        other.pid_ = -1;
        other.pidfd_ = other.out_fd_ = other.err_fd_ = -1;
    }
    return *this;
}

Child::~Child() {
    release();
}

void Child::release() noexcept {
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(pidfd_);
    if (pid_ > 0 && !reaped_) {
        reap_in_background(pid_);
    }
    pid_ = -1;
}

void Child::kill() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    // Through the pidfd the signal can only reach this child, never a
    // process that later took its number.
    if (pidfd_ < 0 || ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) {
        ::kill(pid_, SIGKILL);
    }
}

void Child::kill_group() {
    if (!group_leader_) {
        kill();
        return;
    }
    // Unreaped, the leader keeps its number (and so the group id) its own.
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
    }
}

Task<ExitStatus> Child::wait() {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    if (!reaped_) {
        Borrowed out(executor, out_fd_);
        Borrowed err(executor, err_fd_);
        Borrowed pid(executor, pidfd_);
        // The pipes are read while the child runs so it never blocks on a
        // full one. The wait ends when the child ends, even when something
        // it started still holds the pipes open; what it wrote before it
        // ended is still in them and is read below.
        if (out_fd_ >= 0 && err_fd_ >= 0) {
            co_await (wait_readable(pid.stream) ||
                      (drain(out.stream, out_text_, capture_limit_) &&
                       drain(err.stream, err_text_, capture_limit_) && wait_readable(pid.stream)));
        } else if (out_fd_ >= 0) {
            co_await (wait_readable(pid.stream) ||
                      (drain(out.stream, out_text_, capture_limit_) && wait_readable(pid.stream)));
        } else if (err_fd_ >= 0) {
            co_await (wait_readable(pid.stream) ||
                      (drain(err.stream, err_text_, capture_limit_) && wait_readable(pid.stream)));
        } else {
            co_await wait_readable(pid.stream);
        }
    }
    read_available(out_fd_, out_text_, capture_limit_);
    read_available(err_fd_, err_text_, capture_limit_);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(pidfd_);
    co_return done == pid_ ? status_from(status) : ExitStatus{};
}

std::expected<Child, SpawnError> spawn(const Command& command) {
    Pipes pipes;
    auto pipe_error = [] {
        return std::unexpected(SpawnError{SpawnError::Kind::Pipe, errno_text(errno)});
    };
    if (command.out == Stdio::Capture && ::pipe2(pipes.out, O_CLOEXEC) != 0) {
        return pipe_error();
    }
    if (command.err == Stdio::Capture && ::pipe2(pipes.err, O_CLOEXEC) != 0) {
        return pipe_error();
    }
    if (command.out == Stdio::File || command.err == Stdio::File) {
        if (!command.output_file) {
            return std::unexpected(
                SpawnError{SpawnError::Kind::OutputFile, "no output file given"});
        }
        pipes.file = ::open(command.output_file->c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (pipes.file < 0) {
            return std::unexpected(
                SpawnError{SpawnError::Kind::OutputFile,
                           errno_text(errno) + " (" + command.output_file->string() + ")"});
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);

    int rc = 0;
    if (!command.inherit_stdin) {
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (rc == 0) {
        rc = add_stdio(actions, 1, command.out, pipes.out[1], pipes.file);
    }
    if (rc == 0) {
        rc = add_stdio(actions, 2, command.err, pipes.err[1], pipes.file);
    }
    if (rc == 0 && command.cwd) {
        rc = posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
    }
    if (rc == 0) {
        // Whatever the launcher has open (sockets, files, pipes of other
        // children) stays out of the child, close-on-exec or not.
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&attributes, &all);
    }
    if (rc == 0 && command.own_process_group) {
        rc = posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (rc == 0) {
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (command.own_process_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        rc = posix_spawnattr_setflags(&attributes, flags);
    }

    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    argv_texts.push_back(command.program.string());
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    auto argv = pointers(argv_texts);
    std::vector<std::string> env_texts = command.environment.value_or(std::vector<std::string>{});
    auto envp = pointers(env_texts);

    pid_t pid = -1;
    if (rc == 0) {
        rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(),
                           command.environment ? envp.data() : environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return std::unexpected(SpawnError{SpawnError::Kind::Spawn,
                                          errno_text(rc) + " (" + command.program.string() + ")"});
    }

    Child child;
    child.pid_ = pid;
    child.pidfd_ = pidfd_open(pid);
    child.capture_limit_ = command.capture_limit;
    child.group_leader_ = command.own_process_group;
    child.out_fd_ = pipes.out[0];
    child.err_fd_ = pipes.err[0];
    pipes.out[0] = pipes.err[0] = -1;
    if (child.pidfd_ < 0) {
        // Without a pidfd there is nothing to wait on asynchronously; the
        // kernel is older than the launcher supports.
        child.kill();
        return std::unexpected(
            SpawnError{SpawnError::Kind::Spawn, "pidfd_open: " + errno_text(errno)});
    }
    return child;
}

std::expected<void, SpawnError> spawn_detached(const Command& command) {
    auto child = spawn(command);
    if (!child) {
        return std::unexpected(child.error());
    }
    // Dropping the child hands it to the background reaper.
    return {};
}

namespace {

// Kills the group of a child abandoned without a wait (the runtime going
// away); a reaped child is left alone.
struct GroupGuard {
    Child* child = nullptr;
    ~GroupGuard() {
        if (child != nullptr) {
            child->kill_group();
        }
    }
};

// The group killed, its leader reaped and its other members given time to
// end; the caller has reset its cancellation state.
Task<void> end_group(Child& child, const Command& command) {
    child.kill_group();
    pid_t group = child.pid();
    co_await child.wait();
    auto alive = [&] {
        return command.group_alive ? command.group_alive(group) : group_has_live_members(group);
    };
    auto deadline = std::chrono::steady_clock::now() + GROUP_END_LIMIT;
    while (alive() && std::chrono::steady_clock::now() < deadline) {
        co_await utils::runtime::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Task<std::expected<Finished, SpawnError>> run(
    Command command, std::optional<std::chrono::steady_clock::duration> limit) {
    using namespace asio::experimental::awaitable_operators;
    auto child = spawn(command);
    if (!child) {
        co_return std::unexpected(child.error());
    }
    GroupGuard guard{command.own_process_group ? &*child : nullptr};
    Finished finished;
    std::exception_ptr aborted;
    try {
        if (limit) {
            auto ended = co_await (child->wait() || utils::runtime::sleep_for(*limit));
            if (ended.index() == 0) {
                finished.status = std::get<0>(ended);
            } else {
                finished.timed_out = true;
                child->kill_group();
                finished.status = co_await child->wait();
            }
        } else {
            finished.status = co_await child->wait();
        }
    } catch (...) {
        // A cancellation, whichever form the wait gave it.
        if (!command.own_process_group) {
            throw;
        }
        aborted = std::current_exception();
    }
    if (aborted) {
        // Nothing the child started may outlive the cancellation: whoever
        // cancelled may reuse what the group was working on. The reset comes
        // first: awaiting anything in a cancelled coroutine throws at once.
        co_await asio::this_coro::reset_cancellation_state();
        co_await end_group(*child, command);
        std::rethrow_exception(aborted);
    }
    finished.out = child->captured_out();
    finished.err = child->captured_err();
    co_return finished;
}

namespace {

// One read of /proc/<pid>/stat.
struct StatLine {
    char buffer[1024];
    std::size_t size = 0;
};

bool read_stat(const fs::path& stat_file, StatLine& line) {
    std::FILE* file = std::fopen(stat_file.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    line.size = std::fread(line.buffer, 1, sizeof line.buffer, file);
    std::fclose(file);
    return true;
}

// Field `number` of a stat line, counted from 1 as proc(5) does, from the
// state (field 3) on. The command name may hold blanks and parentheses, so
// the fields are counted after the last ')'.
std::optional<std::string_view> stat_field(const StatLine& line, std::size_t number) {
    constexpr std::size_t FIRST = 3;
    std::string_view stat(line.buffer, line.size);
    auto close = stat.rfind(')');
    if (number < FIRST || close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = stat.substr(close + 1);
    for (std::size_t field = FIRST;; ++field) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(start);
        auto end = std::min(rest.find_first_of(" \n"), rest.size());
        if (field == number) {
            return rest.substr(0, end);
        }
        rest.remove_prefix(end);
    }
}

std::optional<std::uint64_t> stat_number(const StatLine& line, std::size_t number) {
    auto text = stat_field(line, number);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

constexpr std::size_t STAT_STATE = 3;
constexpr std::size_t STAT_PGRP = 5;
constexpr std::size_t STAT_STARTTIME = 22;

}  // namespace

bool group_has_live_members(pid_t group) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        StatLine line;
        if (!read_stat(it->path() / "stat", line)) {
            continue;
        }
        auto pgrp = stat_number(line, STAT_PGRP);
        auto state = stat_field(line, STAT_STATE);
        if (pgrp && *pgrp == static_cast<std::uint64_t>(group) && state && *state != "Z" &&
            *state != "X") {
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> start_time(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    StatLine line;
    if (!read_stat(fs::path("/proc") / std::to_string(pid) / "stat", line)) {
        return std::nullopt;
    }
    return stat_number(line, STAT_STARTTIME);
}

bool is_running_process(pid_t pid) {
    // EPERM: it runs, as another user.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) {
        return false;
    }
    // /proc/<tid> of a thread opens too, though it is not listed there; its
    // status names the thread group the thread belongs to.
    std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
    constexpr std::string_view KEY = "Tgid:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(KEY)) {
            std::string_view value(line);
            value.remove_prefix(std::min(value.find_first_not_of(" \t", KEY.size()), value.size()));
            pid_t group = 0;
            auto parsed = std::from_chars(value.data(), value.data() + value.size(), group);
            return parsed.ec != std::errc() || group == pid;
        }
    }
    // Hidden from this user, or ended just now: as the signal said.
    return true;
}

std::optional<std::uint64_t> boot_time() {
    std::ifstream stat("/proc/stat");
    constexpr std::string_view KEY = "btime ";
    for (std::string line; std::getline(stat, line);) {
        if (line.starts_with(KEY)) {
            std::uint64_t value = 0;
            auto [end, ec] =
                std::from_chars(line.data() + KEY.size(), line.data() + line.size(), value);
            if (ec == std::errc() && end == line.data() + line.size()) {
                return value;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

constexpr std::array<error::KindText, 3> OPEN_PROCESS_KINDS = {{
    {"Gone", "the process has ended"},
    {"OtherProcess", "the process id belongs to another process now"},
    {"Open", "failed to open the process"},
}};

}  // namespace

std::string OpenProcessError::message() const {
    const auto text = error::of(OPEN_PROCESS_KINDS, kind).text;
    return cause.empty() ? std::string(text) : error::with_cause(text, cause);
}

std::expected<RunningProcess, OpenProcessError> RunningProcess::open(pid_t pid,
                                                                     std::uint64_t started) {
    using Kind = OpenProcessError::Kind;
    if (pid <= 0) {
        return std::unexpected(OpenProcessError{Kind::Open, "invalid process id"});
    }
    // The pidfd first, the start time second: the process checked is then the
    // one the pidfd holds, unless that one ended meanwhile (seen below).
    int fd = pidfd_open(pid);
    if (fd < 0) {
        if (errno == ESRCH) {
            return std::unexpected(OpenProcessError{Kind::Gone, {}});
        }
        return std::unexpected(OpenProcessError{Kind::Open, "pidfd_open: " + errno_text(errno)});
    }
    RunningProcess process(pid, fd);
    auto actual = start_time(pid);
    if (!actual) {
        return std::unexpected(OpenProcessError{Kind::Gone, {}});
    }
    if (*actual != started) {
        return std::unexpected(OpenProcessError{Kind::OtherProcess, {}});
    }
    // One that has ended but was not reaped yet is gone all the same.
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, 0);
    if (polled < 0) {
        return std::unexpected(OpenProcessError{Kind::Open, "poll: " + errno_text(errno)});
    }
    if (polled > 0) {
        return std::unexpected(OpenProcessError{Kind::Gone, {}});
    }
    return process;
}

RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
    if (this != &other) {
        close_fd(pidfd_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

RunningProcess::~RunningProcess() {
    close_fd(pidfd_);
}

Task<void> RunningProcess::wait() {
    if (pidfd_ < 0) {
        co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    Borrowed pid(executor, pidfd_);
    co_await wait_readable(pid.stream);
}

void RunningProcess::kill() {
    // Never by number: that may name another process once this one ended.
    if (pidfd_ >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    }
}

std::optional<fs::path> find_in_path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        auto entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            fs::path candidate = fs::path(entry) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace utils::process
