/*
 * Runs a test body under a user whom file modes bind. Without root the body runs directly; under
 * root the parent starts the current test again in a child process and judges it by exit status
 * and output. In the child the same call takes the in_rerun branch, which hands the folder over,
 * drops root and only then runs the body.
 */
#include "testing/unprivileged.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace vantor::test {

namespace {

namespace fs = std::filesystem;

// In the rerun: hands `own` over and drops root for good.
bool become_unprivileged(const fs::path& own) {
    if (::geteuid() == 0) {
        std::error_code ec;
        // lchown changes a symbolic link itself and not its target, so a link leading out of the
        // folder does no harm there.
        bool given = ::lchown(own.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0;
        for (fs::recursive_directory_iterator it(own, ec), end; given && !ec && it != end;
             it.increment(ec)) {
            given = ::lchown(it->path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0;
        }
        if (!given || ec) {
            ADD_FAILURE() << "cannot give " << own << " to the unprivileged user: "
                          << (ec ? ec.message() : std::strerror(errno));
            return false;
        }
        // The groups first: without root they can no longer be dropped.
        if (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_ID) != 0 ||
            ::setuid(UNPRIVILEGED_ID) != 0) {
            ADD_FAILURE() << "cannot become the unprivileged user: " << std::strerror(errno);
            return false;
        }
    }
    // Trying setuid(0) shows whether root could be regained. These checks also run when the rerun
    // had no root to begin with.
    if (::geteuid() == 0 || ::getuid() == 0 || ::setuid(0) == 0) {
        ADD_FAILURE() << "still root";
        return false;
    }
    // Owning the folder is not enough: a parent folder that this user may not traverse makes
    // access fail too.
    if (::access(own.c_str(), R_OK | W_OK | X_OK) != 0) {
        ADD_FAILURE() << own
                      << " is out of the unprivileged user's reach: " << std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

void as_unprivileged_user(const fs::path& own, const std::function<void()>& body) {
    if (in_rerun()) {
        if (become_unprivileged(own)) {
            body();
        }
        // Returns even when dropping root failed, so a rerun does not start another rerun.
        return;
    }
    if (::geteuid() != 0) {
        body();
        return;
    }
    TemporaryDir output("vantor-rerun");
    auto rerun = rerun_current_test(environment_without([](std::string_view) { return false; }),
                                    output.path());
    // On failure this leaves only this function; the calling test goes on.
    ASSERT_TRUE(rerun.started());
    const auto status = rerun.wait_exit(std::chrono::minutes(4));
    // The bracket after the name in the search below keeps a test whose name merely starts the
    // same from counting.
    const auto out = rerun.standard_output();
    // A filter that matches no test passes too.
    EXPECT_TRUE(status == 0 &&
                out.find("[       OK ] " + current_test_name() + " (") != std::string::npos)
        << "the run as the unprivileged user did not pass the test:\n"
        << out << rerun.standard_error();
}

}  // namespace vantor::test
