/*
 * Checks how child processes are started, watched and ended, using real processes: small shell
 * scripts play the children, and the checks read exit statuses, captured text, files and /proc.
 * Many cases build a command with `shell` and pass it to `run_now`, which drives the coroutine
 * `run` to its end on a runtime of its own. Cases that act on a child while it runs call `spawn`
 * and hold the `Child` themselves. The cancellation cases go through `run_leader`, whose script
 * publishes two process ids in a file that `read_pids` reads back, so the test can see who
 * survived.
 */
#include "utils/system/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "testing/process_state.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "testing/wait.hpp"

namespace utils::process {
namespace {

using namespace std::chrono_literals;

// Shell scripts stand in for children with chosen behaviour; the helper
// itself never involves a shell.
Command shell(std::string script) {
    // Both streams are captured, so a test can read either; tests that need a file, a capture
    // limit or a process group change the returned command before they start it.
    Command command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script)};
    command.out = Stdio::Capture;
    command.err = Stdio::Capture;
    return command;
}

// Blocks the test thread until the child has ended. A failed start is recorded as a test failure
// and yields an empty `Finished`, so the caller's checks go on with defaults (no code, no signal,
// no text) instead of reading a missing value.
Finished run_now(Command command, std::optional<std::chrono::steady_clock::duration> limit = {}) {
    utils::runtime::Runtime runtime(2);
    auto result = runtime.block_on(run(std::move(command), limit));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? *result : Finished{};
}

TEST(Process, OutputErrorAndExitCodeAreKeptApart) {
    auto finished = run_now(shell("printf out; printf err >&2; exit 3"));
    EXPECT_EQ(finished.out, "out");
    EXPECT_EQ(finished.err, "err");
    // The comparison covers both members: a normal exit must set `code` and leave `signal` empty.
    EXPECT_EQ(finished.status, (ExitStatus{3, std::nullopt}));
    EXPECT_FALSE(finished.status.success());
    EXPECT_EQ(finished.status.describe(), "exit code 3");
}

TEST(Process, ArgumentsReachTheChildAsTheyAreWithoutAShell) {
    Command command;
    command.program = "/usr/bin/printf";
    // printf repeats its format for each further argument, so four arguments give four bracketed
    // groups. A split at the space, an expanded $HOME or a globbed * would change the number of
    // groups or their text.
    command.args = {"[%s]", "a b", "$HOME", "'; rm -rf /", "*"};
    command.out = Stdio::Capture;
    auto finished = run_now(command);
    EXPECT_EQ(finished.out, "[a b][$HOME]['; rm -rf /][*]");
    EXPECT_TRUE(finished.status.success());
}

TEST(Process, AChildEndedBySignalReportsTheSignal) {
    // `$$` is the shell's own id, so the child kills itself. The status must carry 9 as a signal
    // with no exit code, not the 137 (128 + 9) a shell would report for it.
    auto finished = run_now(shell("kill -9 $$"));
    EXPECT_EQ(finished.status, (ExitStatus{std::nullopt, 9}));
    EXPECT_EQ(finished.status.describe(), "signal 9");
}

TEST(Process, StandardInputIsEmptyUnlessInherited) {
    // A child that reads its input ends at once instead of waiting for a
    // terminal that will never answer.
    auto finished = run_now(shell("cat; echo done"));
    // cat meets the end of its input at once and prints nothing, so only the echo is left.
    EXPECT_EQ(finished.out, "done\n");
}

TEST(Process, TheLaunchersDescriptorsStayOutOfTheChild) {
    // Opened without close-on-exec, as a library might do.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // A high number makes the check clear: ls opens the folder it lists and takes a low free
    // number such as 3 for that, so a 77 in the list could only have been inherited. dup2 also
    // leaves close-on-exec off on the copy.
    int high = ::dup2(fd, 77);
    ::close(fd);
    ASSERT_EQ(high, 77);
    auto finished = run_now(shell("ls /proc/self/fd"));
    ::close(high);
    EXPECT_EQ(finished.out.find("77"), std::string::npos) << finished.out;
}

TEST(Process, SignalsBlockedInTheLauncherAreUnblockedInTheChild) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigset_t old;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
    Finished finished;
    {
        // The spawn happens on a runtime thread; block there too.
        utils::runtime::Runtime runtime(1);
        auto result =
            runtime.block_on([]() -> utils::runtime::Task<std::expected<Finished, SpawnError>> {
                // A signal mask belongs to one thread, so it is set inside the coroutine, on the
                // thread that is running it, right before `run` starts the child.
                sigset_t inner;
                sigemptyset(&inner);
                sigaddset(&inner, SIGTERM);
                pthread_sigmask(SIG_BLOCK, &inner, nullptr);
                co_return co_await run(shell("grep SigBlk /proc/self/status"));
            }());
        ASSERT_TRUE(result);
        finished = *result;
    }
    // Later tests run on this same thread, so its earlier mask is put back.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // SigBlk is a mask of 16 hex digits. With SIGTERM (15) still blocked, bit 14 would be set and
    // the line would read 0000000000004000; sixteen zeros mean that nothing is blocked.
    EXPECT_NE(finished.out.find("0000000000000000"), std::string::npos) << finished.out;
}

TEST(Process, BothStreamsCanShareAnOutputFile) {
    vantor::test::TemporaryDir dir;
    auto log = dir.path() / "child.log";
    // Left over on purpose: if the file were only appended to, this line would still be there in
    // the final comparison.
    vantor::test::write_text_file(log, "old contents that must go\n");
    auto command = shell("echo one; echo two >&2");
    command.out = command.err = Stdio::File;
    command.output_file = log;
    auto finished = run_now(command);
    EXPECT_TRUE(finished.status.success());
    EXPECT_EQ(vantor::test::read_text_file(log), "one\ntwo\n");
}

TEST(Process, AnOutputFileRecreatedWhileTheChildWritesGetsNoHole) {
    // Another run truncates and rewrites the file while the child still
    // writes to it: the child's next line must follow the new contents, with
    // no run of NUL bytes up to the child's old offset.
    vantor::test::TemporaryDir dir;
    auto log = dir.path() / "child.log";
    auto go_on = dir.path() / "go-on";
    // The child writes its first line, then polls for the go-on file, so the test decides when the
    // second line is written. One line goes to standard output and the other to standard error,
    // which covers both streams.
    auto command = shell("echo 'a first line that is long enough'; while [ ! -e '" +
                         go_on.string() + "' ]; do sleep 0.01; done; echo after >&2");
    command.out = command.err = Stdio::File;
    command.output_file = log;
    utils::runtime::Runtime runtime(2);
    auto child = spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    // The rewrite has to come after the first line has landed; only then has the child's own
    // offset moved away from zero.
    ASSERT_TRUE(vantor::test::wait_until([&] { return fs::file_size(log) > 0; }));
    // The rewrite must be complete before the go-on file appears, or the child could add its line
    // to the old contents and have it wiped out.
    vantor::test::write_text_file(log, "new run\n");
    vantor::test::write_text_file(go_on, "");
    auto status = runtime.block_on(child->wait());
    EXPECT_TRUE(status.success());
    auto text = vantor::test::read_text_file(log);
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a hole of NUL bytes";
    // The first line takes 33 bytes with its newline and "new run" takes 8. A child writing at its
    // old offset would put "after" at byte 33 and leave 25 NUL bytes before it.
    EXPECT_EQ(text, "new run\nafter\n");
}

TEST(Process, WorkingDirectoryAndEnvironmentAreTheCommands) {
    vantor::test::TemporaryDir dir;
    auto command = shell("pwd; echo \"[$ONLY]\"; echo \"[$HOME]\"");
    command.cwd = dir.path();
    // The list replaces the launcher's environment rather than adding to it, which is why $HOME
    // prints as empty.
    command.environment = std::vector<std::string>{"ONLY=this"};
    auto finished = run_now(command);
    // Without PWD in its environment the shell asks the system for its folder and gets the
    // resolved path, so the expected path is made canonical in case the temporary folder lies
    // behind a link.
    EXPECT_EQ(finished.out, fs::canonical(dir.path()).string() + "\n[this]\n[]\n");
}

TEST(Process, CapturedOutputIsBoundedButTheChildIsNotStalled) {
    // Three million bytes are far more than a pipe holds, so head would block for good if reading
    // stopped at the limit of 1000. The shell reaches the second echo only after head has ended.
    auto command = shell("head -c 3000000 /dev/zero; echo end >&2");
    command.capture_limit = 1000;
    auto finished = run_now(command);
    EXPECT_EQ(finished.out.size(), 1000u);
    EXPECT_EQ(finished.err, "end\n");
    EXPECT_TRUE(finished.status.success());
}

TEST(Process, AChildPastItsTimeLimitIsKilled) {
    // exec turns the shell into the sleep itself, so the kill hits the sleeping process and leaves
    // no grandchild behind. The text printed before the limit must survive the kill.
    auto finished = run_now(shell("echo started; exec sleep 30"), 200ms);
    EXPECT_TRUE(finished.timed_out);
    EXPECT_EQ(finished.status.signal, SIGKILL);
    EXPECT_EQ(finished.out, "started\n");
}

TEST(Process, TheWaitEndsWithTheChildEvenWhenItLeftSomethingHoldingItsOutput) {
    // The grandchild keeps both pipes open for half a minute.
    auto started = std::chrono::steady_clock::now();
    // The background sleep inherits the write ends of both pipes, so end of file comes only after
    // 30 seconds. A wait that relied on it would break the 10 second bound, although the shell
    // itself exits at once.
    auto finished = run_now(shell("sleep 30 & echo parent; echo gone >&2"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(finished.status.success());
    EXPECT_EQ(finished.out, "parent\n");
    EXPECT_EQ(finished.err, "gone\n");

    started = std::chrono::steady_clock::now();
    // The same on the time limit path: the child, now the 20 second sleep, is killed after 200 ms
    // while the other sleep still holds the pipes.
    auto limited = run_now(shell("sleep 30 & exec sleep 20"), 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(limited.timed_out);
}

TEST(Process, KillStopsARunningChild) {
    utils::runtime::Runtime runtime(2);
    auto status = runtime.block_on([]() -> utils::runtime::Task<ExitStatus> {
        auto command = shell("exec sleep 30");
        auto child = spawn(command);
        // EXPECT rather than ASSERT, because ASSERT contains a plain return, which a coroutine may
        // not have.
        EXPECT_TRUE(child);
        co_await utils::runtime::sleep_for(50ms);
        // This only sends the signal; the wait that follows reaps the child and yields its status.
        child->kill();
        co_return co_await child->wait();
    }());
    EXPECT_EQ(status.signal, SIGKILL);
}

// A leader that starts a grandchild, writes both numbers and waits forever.
Command group_leader(const fs::path& pids) {
    // The ids go to a ".part" file that is then renamed, so whoever sees the final name also sees
    // both numbers in full. The closing `wait` keeps the leader alive as long as its sleep.
    auto command = shell("sleep 600 & echo $$ $! > '" + pids.string() + ".part'; mv '" +
                         pids.string() + ".part' '" + pids.string() + "'; wait");
    // A shell running a script has no job control, so the background sleep stays in the leader's
    // group and a kill of the group reaches both.
    command.own_process_group = true;
    return command;
}

std::pair<pid_t, pid_t> read_pids(const fs::path& pids) {
    // Blocks until the script has renamed its file into place. The order follows its `echo $$ $!`:
    // the leader first, then the grandchild.
    EXPECT_TRUE(vantor::test::wait_until([&] { return fs::exists(pids); }));
    std::pair<pid_t, pid_t> both{-1, -1};
    std::istringstream(vantor::test::read_text_file(pids)) >> both.first >> both.second;
    return both;
}

// Runs the leader; once the cancellation reaches it, counts how many of
// the two still run.
utils::runtime::Task<void> run_leader(fs::path pids, std::shared_ptr<std::atomic<int>> seen) {
    try {
        co_await run(group_leader(pids));
        ADD_FAILURE() << "the run ended on its own";
    } catch (...) {
        // Counted in the handler, when `run` has already given up, so any process still running
        // here has outlived it. The exception is thrown on afterwards so that the cancellation
        // reaches the task.
        auto [leader, grandchild] = read_pids(pids);
        *seen = (vantor::test::process_runs(leader) ? 1 : 0) +
                (vantor::test::process_runs(grandchild) ? 1 : 0);
        throw;
    }
}

TEST(Process, ACancelledRunOfAGroupLeaderEndsTheWholeGroupBeforeItGivesUp) {
    vantor::test::TemporaryDir dir;
    auto pids = dir.path() / "pids";
    utils::runtime::Runtime runtime(2);
    // Starts at -1 so that a handler that never ran is not mistaken for a count of 0.
    auto seen = std::make_shared<std::atomic<int>>(-1);
    auto job = utils::runtime::spawn(runtime.executor(), run_leader(pids, seen));
    auto [leader, grandchild] = read_pids(pids);
    // Both must be seen running before the abort; otherwise a count of 0 would prove nothing.
    ASSERT_TRUE(vantor::test::process_runs(leader) && vantor::test::process_runs(grandchild));
    job.abort();
    // The count is stored before the job ends, so it may be read only once the job is finished.
    ASSERT_TRUE(vantor::test::wait_until([&] { return job.is_finished(); }));
    EXPECT_EQ(seen->load(), 0) << "the group outlived the cancelled run";
    // The leader's process id is also the id of its group.
    EXPECT_FALSE(group_has_live_members(leader));
}

TEST(Process, ARunAbandonedWithItsRuntimeTakesItsGroupAlong) {
    vantor::test::TemporaryDir dir;
    auto pids = dir.path() / "pids";
    std::pair<pid_t, pid_t> both;
    {
        // Nothing aborts the job here: the runtime is destroyed at the end of this block while
        // `run` is still waiting. The counter passed in is a throwaway, as the check is made from
        // outside.
        utils::runtime::Runtime runtime(2);
        utils::runtime::spawn(runtime.executor(),
                              run_leader(pids, std::make_shared<std::atomic<int>>(-1)));
        both = read_pids(pids);
        ASSERT_TRUE(vantor::test::process_runs(both.second));
    }
    EXPECT_TRUE(vantor::test::wait_until([&] { return !vantor::test::process_runs(both.second); }));
    EXPECT_FALSE(group_has_live_members(both.first));
}

TEST(Process, AProgramThatCannotStartIsAnErrorNamingIt) {
    vantor::test::TemporaryDir dir;
    vantor::test::write_text_file(dir.path() / "not-executable", "#!/bin/sh\n");
    // Two ways to fail: no file at all, and a file without the permission to execute it.
    for (auto program : {dir.path() / "missing", dir.path() / "not-executable"}) {
        Command command;
        command.program = program;
        auto child = spawn(command);
        ASSERT_FALSE(child) << program;
        EXPECT_EQ(child.error().kind, SpawnError::Kind::Spawn);
        EXPECT_NE(child.error().message().find(program.string()), std::string::npos)
            << child.error().message();
    }
}

TEST(Process, AnOutputFileThatCannotBeOpenedStartsNothing) {
    vantor::test::TemporaryDir dir;
    // Had the script run at all, it would have left this file behind.
    auto command = shell("touch " + (dir.path() / "ran").string());
    command.out = Stdio::File;
    // Opening can create the log but not the folder above it, so it fails.
    command.output_file = dir.path() / "missing-folder" / "log";
    auto child = spawn(command);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, SpawnError::Kind::OutputFile);
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST(Process, ADroppedChildKeepsRunningAndIsReaped) {
    vantor::test::TemporaryDir dir;
    auto marker = dir.path() / "finished";
    {
        // The child sleeps past the end of this block, so the marker can appear only if it
        // survives the drop of its `Child`.
        auto child = spawn(shell("sleep 0.2; touch '" + marker.string() + "'"));
        ASSERT_TRUE(child);
    }
    // Waits at most 100 times 50 ms, which is 5 seconds.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) {
        ::usleep(50'000);
    }
    EXPECT_TRUE(fs::exists(marker));
}

TEST(Process, AStartTimeTellsAProcessFromALaterOneWithItsNumber) {
    auto own = start_time(::getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(start_time(::getpid()), own) << "the same process, the same start";
    utils::runtime::Runtime runtime(2);
    auto child = spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    auto started = start_time(pid);
    ASSERT_TRUE(started);
    // Equality is allowed, as both processes may have started within the same clock tick.
    EXPECT_GE(*started, *own) << "started after the test";

    struct Case {
        const char* what;
        std::uint64_t started;
        std::optional<OpenProcessError::Kind> refused;
    };
    // The start must match exactly: one tick off in either direction is refused. An empty
    // `refused` means that opening must succeed.
    for (const auto& c :
         {Case{"its own start", *started, std::nullopt},
          Case{"an earlier start", *started - 1, OpenProcessError::Kind::OtherProcess},
          Case{"a later start", *started + 1, OpenProcessError::Kind::OtherProcess}}) {
        auto held = RunningProcess::open(pid, c.started);
        EXPECT_EQ(held ? std::nullopt : std::optional(held.error().kind), c.refused) << c.what;
    }
    EXPECT_TRUE(vantor::test::process_runs(pid)) << "a refused number is left alone";

    child->kill();
    // Ended and not reaped yet, then reaped: gone both times.
    ASSERT_TRUE(vantor::test::wait_until([&] { return !vantor::test::process_runs(pid); }));
    // Nobody has waited for the child yet, so its number is still taken, but an ended process must
    // count as gone all the same.
    auto zombie = RunningProcess::open(pid, *started);
    ASSERT_FALSE(zombie);
    EXPECT_EQ(zombie.error().kind, OpenProcessError::Kind::Gone);
    // This wait reaps the child, after which /proc has no entry for the number.
    EXPECT_EQ(runtime.block_on(child->wait()).signal, SIGKILL);
    auto reaped = RunningProcess::open(pid, *started);
    ASSERT_FALSE(reaped);
    EXPECT_EQ(reaped.error().kind, OpenProcessError::Kind::Gone);
    EXPECT_EQ(reaped.error().message(), "the process has ended");
    EXPECT_FALSE(start_time(pid));
}

TEST(Process, AHeldProcessIsWatchedToItsEndAndKilledThroughItsPidfd) {
    vantor::test::TemporaryDir dir;
    auto stop = dir.path() / "stop";
    utils::runtime::Runtime runtime(2);
    // One ends by itself, the other is killed; the wait sees both ends.
    auto ending = spawn(shell("while [ ! -e '" + stop.string() + "' ]; do sleep 0.01; done"));
    auto killed = spawn(shell("exec sleep 30"));
    ASSERT_TRUE(ending && killed);
    // Neither child has been waited for, so both still have an entry in /proc and `start_time` has
    // a value to dereference.
    auto held_ending = RunningProcess::open(ending->pid(), *start_time(ending->pid()));
    auto held_killed = RunningProcess::open(killed->pid(), *start_time(killed->pid()));
    ASSERT_TRUE(held_ending && held_killed);
    EXPECT_EQ(held_killed->pid(), killed->pid());

    vantor::test::write_text_file(stop, "");
    runtime.block_on(held_ending->wait());
    // Watching through the pidfd does not reap, so the parent's own wait still gets the exit
    // status.
    EXPECT_TRUE(runtime.block_on(ending->wait()).success());

    held_killed->kill();
    runtime.block_on(held_killed->wait());
    EXPECT_EQ(runtime.block_on(killed->wait()).signal, SIGKILL);
    // A kill after the end does nothing, and through the pidfd it cannot
    // reach a process that took the number since; it must not fail either.
    held_killed->kill();
}

TEST(Process, SearchingPathSkipsEmptyAndRelativeEntries) {
    vantor::test::TemporaryDir dir;
    auto bin = dir.path() / "bin";
    auto here = dir.path() / "here";
    fs::create_directories(bin);
    fs::create_directories(here);
    // The same tool lies in both folders: `bin` is where it should be found, while `here` becomes
    // the current directory and must never supply it.
    for (auto folder : {bin, here}) {
        vantor::test::write_text_file(folder / "tool", "#!/bin/sh\n");
        fs::permissions(folder / "tool", fs::perms::owner_all);
    }
    auto old_cwd = fs::current_path();
    fs::current_path(here);
    {
        vantor::test::ScopedEnv env;
        // Four entries: two empty ones, "." and "relative". The first three would find here/tool
        // if they were taken as the current directory.
        env.set("PATH", "::.:relative");
        EXPECT_EQ(find_in_path("tool"), std::nullopt);
        // The empty entry comes first, so a search that honoured it would return the copy in
        // `here`.
        env.set("PATH", ":" + bin.string());
        EXPECT_EQ(find_in_path("tool"), bin / "tool");
        EXPECT_EQ(find_in_path("bin/tool"), std::nullopt);
        env.unset("PATH");
        EXPECT_EQ(find_in_path("tool"), std::nullopt);
    }
    // The current directory belongs to the whole process, so it is put back for later tests and
    // before the temporary folder is removed.
    fs::current_path(old_cwd);
}

}  // namespace
}  // namespace utils::process
