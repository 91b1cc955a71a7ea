#pragma once

// Cooperative cancellation shared between the one who stops work and the
// work itself (an add-account sign-in, a job's steps).
//
//   CancellationToken token;
//   auto result = co_await (sign_in(...) || token.cancelled());
//   ...
//   token.cancel();  // from anywhere
//
// Copies share one state.

#include <memory>

#include "utils/async/runtime.hpp"

namespace utils::cancel {

class CancellationToken {
  public:
    CancellationToken();

    // Cancels this token at once and for good; wakes every coroutine
    // awaiting `cancelled`. Safe from any thread; later calls do
    // nothing.
    void cancel() const;
    bool is_cancelled() const;

    // Completes when the token is cancelled (at once if it already is).
    // Cancellable itself: it then ends with operation_aborted.
    runtime::Task<void> cancelled() const;

  private:
    struct State;
    // Takes the state as a parameter, so the task holds it from the call on.
    static runtime::Task<void> wait_for(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace utils::cancel
