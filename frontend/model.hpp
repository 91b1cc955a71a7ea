#pragma once

// Observable models of the user interface: one value owned by a shared cell,
// changed only inside `update`, on the UI thread.
//
//   auto counter = Model<int>::create(0);
//   auto sub = counter.subscribe<Changed>([](const Changed&) { ... });
//   counter.update([](int& value, Model<int>::Context& cx) {
//       ++value;
//       cx.publish(Changed{});  // delivered after the update returns
//       cx.notify();         // observers (views) render again
//   });
//
// Events emitted inside one update are delivered once the update has
// returned, in the order emitted, each to its subscribers in the order they
// subscribed; then the change notification reaches the observers. A
// subscriber therefore always reads the new value, and may start an update of
// any model, this one included. Subscriptions end when their handle goes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeindex>
#include <utility>
#include <vector>

namespace frontend::model {

// Ends its subscription when it goes; move-only.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) {
            cancel();
        }
    }

  private:
    std::function<void()> cancel_;
};

namespace detail {

struct Listener {
    std::uint64_t id = 0;
    std::type_index event;
    std::function<void(const void*)> call;
    bool active = true;
};

// What every cell has whatever its value: listeners and delivery.
struct CellBase {
    std::vector<std::shared_ptr<Listener>> listeners;
    std::vector<std::shared_ptr<Listener>> observers;
    std::uint64_t next_id = 0;
    bool updating = false;

    // Subscribers of `event` now, in subscription order.
    std::vector<std::shared_ptr<Listener>> listeners_of(std::type_index event) const {
        std::vector<std::shared_ptr<Listener>> out;
        for (const auto& l : listeners) {
            if (l->event == event) {
                out.push_back(l);
            }
        }
        return out;
    }

    static void remove(std::vector<std::shared_ptr<Listener>>& list, std::uint64_t id) {
        std::erase_if(list, [id](const auto& l) {
            if (l->id == id) {
                l->active = false;
                return true;
            }
            return false;
        });
    }
};

}  // namespace detail

template <class T>
class WeakModel;

template <class T>
class Model {
    struct Cell : detail::CellBase {
        explicit Cell(T v) : value(std::move(v)) {}
        T value;
    };

  public:
    // Collects what one update emitted; handed to the update's function.
    class Context {
      public:
        template <class E>
        void publish(E event) {
            auto shared = std::make_shared<E>(std::move(event));
            pending_.push_back([shared](const detail::CellBase& cell) {
                for (const auto& l : cell.listeners_of(typeid(E))) {
                    if (l->active) {
                        l->call(shared.get());
                    }
                }
            });
        }
        void notify() { notify_ = true; }
        // A weak handle of the model being updated, for timers and tasks.
        WeakModel<T> weak() const { return WeakModel<T>(cell_); }

      private:
        friend class Model;
        explicit Context(std::weak_ptr<Cell> cell) : cell_(std::move(cell)) {}
        std::weak_ptr<Cell> cell_;
        std::vector<std::function<void(const detail::CellBase&)>> pending_;
        bool notify_ = false;
    };

    static Model create(T value) { return Model(std::make_shared<Cell>(std::move(value))); }

    const T& read() const { return cell_->value; }

    // Runs `f(value, context)` and then delivers what it emitted. An update of
    // a model inside its own update is a programming error.
    template <class F>
    auto update(F&& f) -> decltype(f(std::declval<T&>(), std::declval<Context&>())) {
        if (cell_->updating) {
            throw std::logic_error("a model was updated inside its own update");
        }
        Context cx(cell_);
        cell_->updating = true;
        struct Reset {
            Cell& cell;
            ~Reset() { cell.updating = false; }
        };
        using Result = decltype(f(cell_->value, cx));
        auto keep = cell_;  // a subscriber may drop the last handle
        if constexpr (std::is_void_v<Result>) {
            {
                Reset reset{*cell_};
                f(cell_->value, cx);
            }
            deliver(*keep, cx);
        } else {
            std::optional<Result> result;
            {
                Reset reset{*cell_};
                result.emplace(f(cell_->value, cx));
            }
            deliver(*keep, cx);
            return std::move(*result);
        }
    }

    // Calls `f` with each event of type E emitted by later updates.
    template <class E, class F>
    [[nodiscard]] Subscription subscribe(F&& f) {
        auto listener = std::make_shared<detail::Listener>(detail::Listener{
            cell_->next_id++, typeid(E),
            [f = std::forward<F>(f)](const void* event) { f(*static_cast<const E*>(event)); }});
        cell_->listeners.push_back(listener);
        return Subscription(cancel(&detail::CellBase::listeners, listener->id));
    }

    // Calls `f` after every update that raised the change notification.
    template <class F>
    [[nodiscard]] Subscription observe(F&& f) {
        auto listener = std::make_shared<detail::Listener>(detail::Listener{
            cell_->next_id++, typeid(void), [f = std::forward<F>(f)](const void*) { f(); }});
        cell_->observers.push_back(listener);
        return Subscription(cancel(&detail::CellBase::observers, listener->id));
    }

    WeakModel<T> downgrade() const { return WeakModel<T>(cell_); }

    bool operator==(const Model& other) const { return cell_ == other.cell_; }

  private:
    friend class WeakModel<T>;
    explicit Model(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}

    std::function<void()> cancel(
        std::vector<std::shared_ptr<detail::Listener>> detail::CellBase::*list, std::uint64_t id) {
        return [weak = std::weak_ptr<Cell>(cell_), list, id] {
            if (auto cell = weak.lock()) {
                detail::CellBase::remove((*cell).*list, id);
            }
        };
    }

    static void deliver(Cell& cell, Context& cx) {
        for (auto& send : cx.pending_) {
            send(cell);
        }
        if (cx.notify_) {
            auto observers = cell.observers;
            for (const auto& o : observers) {
                if (o->active) {
                    o->call(nullptr);
                }
            }
        }
    }

    std::shared_ptr<Cell> cell_;
};

// A handle that does not keep the model alive.
template <class T>
class WeakModel {
  public:
    WeakModel() = default;
    std::optional<Model<T>> upgrade() const {
        if (auto cell = cell_.lock()) {
            return Model<T>(std::move(cell));
        }
        return std::nullopt;
    }

    // Made by `Model::downgrade` and `Context::weak`.
    template <class C>
    explicit WeakModel(const std::weak_ptr<C>& cell) : cell_(cell) {}
    template <class C>
    explicit WeakModel(const std::shared_ptr<C>& cell) : cell_(cell) {}

  private:
    std::weak_ptr<typename Model<T>::Cell> cell_;
};

}  // namespace frontend::model
