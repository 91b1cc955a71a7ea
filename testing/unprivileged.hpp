#pragma once

// Tests of what a file mode refuses, under root too (CI runs as root): root
// passes every mode, so such a test runs its body as a user whom modes bind.

#include <filesystem>
#include <functional>

namespace vantor::test {

// The user and group id of "nobody".
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `body` as a user whom file modes bind: in this process for any user
// but root; under root in a rerun of the running test that first gives
// `own`, the test's folder with all in it, to "nobody" and becomes that user
// for the rest of the test. The rerun's failures fail the test. Whatever the
// body needs on disk, it makes itself inside `own`.
void as_unprivileged_user(const std::filesystem::path& own, const std::function<void()>& body);

}  // namespace vantor::test
