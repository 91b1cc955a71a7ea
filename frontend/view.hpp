#pragma once

// Views that render again from state. A view marked dirty is rendered once,
// in the next turn of the event loop, however often it was marked in this
// one; views render in the order they were first marked.

#include <vector>

#include "frontend/model.hpp"

namespace frontend::view {

class View {
  public:
    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View();

    // Asks for a render in the next turn of the event loop.
    void mark_dirty();
    bool dirty() const { return dirty_; }

    // Marks this view dirty after every update of `model` that notified.
    template <class T>
    void observe(model::Model<T>& model) {
        observations_.push_back(model.observe([this] { mark_dirty(); }));
    }

    // Brings the widgets up to date with the models. Called by the queue.
    virtual void render() = 0;

  private:
    friend struct RenderQueue;
    bool dirty_ = false;
    std::vector<model::Subscription> observations_;
};

// Renders every dirty view now, and again for views marked dirty while
// rendering, until none is left. The event loop calls it once per turn;
// tests call it to settle the window.
void render_dirty_views();

// How many renders have run since the process started (benchmarks, tests).
unsigned long long render_count();

}  // namespace frontend::view
