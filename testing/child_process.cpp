/*
 * Starts programs with posix_spawn, their output sent to files, and follows them by polling
 * waitpid. Questions about whether the child has ended go through `reaped`, which collects the
 * exit status once and keeps it for wait_exit and the destructor. A rerun starts this same binary
 * with a filter for the current test and a marker variable, and in_rerun compares that marker with
 * the running test's name.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "testing/text_file.hpp"
#include "testing/wait.hpp"

extern char** environ;

namespace vantor::test {

namespace {

constexpr std::string_view RERUN_VARIABLE = "VANTOR_TEST_RERUN";

}  // namespace

std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::string()
                           : std::string(info->test_suite_name()) + "." + info->name();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& output_dir)
    : out_(output_dir / "stdout"), err_(output_dir / "stderr") {
    // posix_spawn takes writable char pointers, so the strings are copied. The pointers reach into
    // the copies, which must not change before the spawn.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The first argument is used as a path as it stands, with no search through PATH.
    int error = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(error);
        pid_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    // Once the status has been collected the system may give the pid to another process, so no
    // kill is sent then.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

bool ChildProcess::reaped() {
    if (pid_ <= 0) {
        return true;
    }
    if (!status_) {
        int status = 0;
        // Zero means still running. An ended child can be collected only once, hence the stored
        // status.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        status_ = status;
    }
    return true;
}

bool ChildProcess::running() {
    return !reaped();
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    // After a true result with a valid pid, `reaped` has filled status_, so the dereferences below
    // have a value.
    if (pid_ <= 0 || !wait_until([&] { return reaped(); }, timeout)) {
        return std::nullopt;
    }
    if (!WIFEXITED(*status_)) {
        ADD_FAILURE() << "ended by signal " << WTERMSIG(*status_);
        return std::nullopt;
    }
    return WEXITSTATUS(*status_);
}

std::string ChildProcess::standard_output() const {
    return read_text_file(out_);
}

std::string ChildProcess::standard_error() const {
    return read_text_file(err_);
}

std::vector<std::string> environment_without(const std::function<bool(std::string_view)>& drop) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!drop(*entry)) {
            out.emplace_back(*entry);
        }
    }
    return out;
}

ChildProcess rerun_current_test(std::vector<std::string> environment,
                                const std::filesystem::path& output_dir) {
    const auto name = current_test_name();
    const auto marker = std::string(RERUN_VARIABLE) + "=";
    // An outer rerun's marker may be among the entries; with two of them getenv could find the
    // wrong one.
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(marker); });
    environment.push_back(marker + name);
    const auto binary = std::filesystem::read_symlink("/proc/self/exe").string();
    return ChildProcess({binary, "--gtest_filter=" + name}, environment, output_dir);
}

bool in_rerun() {
    const char* value = std::getenv(std::string(RERUN_VARIABLE).c_str());
    // A marker for another test does not count, nor does a call outside a test.
    return value != nullptr && !current_test_name().empty() && value == current_test_name();
}

}  // namespace vantor::test
