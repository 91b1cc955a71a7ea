/*
 * Collects the views marked dirty and renders them in batches, normally from one call queued on
 * the event loop. mark_dirty() sets a flag and queues the view once; flush() clears the flag,
 * renders, and repeats until none is left. The queue is one object for the whole process and takes
 * no lock, so views must be marked, rendered and destroyed on one thread.
 */
#include "frontend/view.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

namespace frontend::view {

struct RenderQueue {
    std::vector<View*> dirty;
    bool posted = false;
    unsigned long long renders = 0;

    static RenderQueue& get() {
        static RenderQueue queue;
        return queue;
    }

    void add(View* view) {
        dirty.push_back(view);
        // Without an application object nothing is posted; the views wait until flush() is called
        // or a later add() finds one.
        if (!posted && QCoreApplication::instance() != nullptr) {
            posted = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this] {
                    posted = false;
                    flush();
                },
                Qt::QueuedConnection);
        }
    }

    void remove(View* view) { std::erase(dirty, view); }

    void flush() {
        while (!dirty.empty()) {
            // Takes the whole list, so a view marked during these renders goes into the next
            // batch.
            auto batch = std::exchange(dirty, {});
            for (std::size_t i = 0; i < batch.size(); ++i) {
                View* view = batch[i];
                // A view destroyed by an earlier render in this batch has
                // removed itself from `dirty`, not from `batch`.
                if (view == nullptr || !view->dirty_) {
                    continue;
                }
                // Cleared before render(), so a view marked again while it renders is queued
                // again. A render() must not mark its own view every time, or this loop never
                // ends.
                view->dirty_ = false;
                ++renders;
                current_batch = &batch;
                view->render();
                current_batch = nullptr;
            }
        }
    }

    std::vector<View*>* current_batch = nullptr;
};

View::~View() {
    auto& queue = RenderQueue::get();
    queue.remove(this);
    if (queue.current_batch != nullptr) {
        std::replace(queue.current_batch->begin(), queue.current_batch->end(), this,
                     static_cast<View*>(nullptr));
    }
}

void View::mark_dirty() {
    if (dirty_) {
        return;
    }
    dirty_ = true;
    RenderQueue::get().add(this);
}

void render_dirty_views() {
    RenderQueue::get().flush();
}

unsigned long long render_count() {
    return RenderQueue::get().renders;
}

}  // namespace frontend::view
