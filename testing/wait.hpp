#pragma once

// Waiting for what a test's subject does on threads or processes of its
// own: the condition is polled, so a fast subject is never waited for long.

#include <chrono>
#include <functional>

namespace vantor::test {

// Polls `done` until it holds; false when `timeout` passes first.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vantor::test
