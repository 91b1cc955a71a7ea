/*
 * Polls a condition every 10 milliseconds against a steady-clock deadline, which changes to the
 * system time do not move.
 */
#include "testing/wait.hpp"

#include <thread>

namespace vantor::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition comes before the deadline, so it is tested at least once even with a zero
    // timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vantor::test
