#pragma once

// In-process queues between tasks and threads.
//
// `unbounded<T>()` makes a multi-producer, single-consumer first-in-first-out
// queue. Sending never waits and never fails from the caller's point of view.
// Messages from one sender arrive in the order sent; messages from different
// senders in the order their sends completed.
//
// Lifetimes:
// - While at least one `Sender` exists the queue is open. When the last one
//   goes, the receiver still gets every queued message, in order, and then
//   learns that the queue is closed.
// - When the `Receiver` goes, the messages still queued are destroyed at once,
//   oldest first, on the thread that drops it; every later `send` destroys its
//   message before returning and returns false.
// - Messages are never destroyed under the queue's lock, so a message may
//   itself hold a sender of the same queue.
//
// Receiving:
// - `recv` awaits the next message in a coroutine. A cancelled `recv` loses
//   nothing: a message is either returned to it or stays queued.
// - To wait on several sources at once, race `wait_ready` (which takes
//   nothing) with `||` and then take with `try_recv`; `||` drops the result
//   of whichever branch loses, so racing `recv` itself can drop a message on
//   a multi-threaded executor.
// - A consumer outside Asio (the user interface) registers `on_ready`, which
//   is called on the sending thread whenever the queue goes from empty to
//   non-empty and once when it closes, and takes messages with `try_recv` or
//   `drain`.
//
// `oneshot<T>()` is the same queue for one message: the sender sends at most
// once, and the receiver learns when the sender was dropped without sending.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/async/runtime.hpp"

namespace utils::channel {

// Why `try_recv` took nothing.
struct TryRecvError {
    enum class Kind : std::uint8_t {
        Empty,   // nothing is queued now
        Closed,  // nothing is queued and nothing more will come
    };
    Kind kind;

    std::string message() const {
        return kind == Kind::Empty ? "the channel is empty" : "the channel is closed";
    }
    bool operator==(const TryRecvError&) const = default;
};

namespace detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    runtime::WaiterList waiters;

    // Held while the callback runs, so that once the receiver has replaced or
    // dropped it, the old callback is not running and never runs again.
    std::recursive_mutex callback_mutex;
    std::function<void()> on_ready;

    void notify() {
        std::lock_guard lock(callback_mutex);
        if (on_ready) {
            // A copy, so the callback may replace itself while it runs.
            auto callback = on_ready;
            callback();
        }
    }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    Sender(const Sender& other) : shared_(other.shared_) {
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the message. Returns false, having destroyed the message, when
    // the receiver is gone; callers may ignore the result.
    bool send(T message) const {
        if (!shared_) {
            return false;
        }
        runtime::WaiterList waiters;
        bool was_empty = false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) {
                return false;
            }
            was_empty = shared_->queue.empty();
            shared_->queue.push_back(std::move(message));
            waiters = shared_->waiters.take();
        }
        waiters.wake_all();
        if (was_empty) {
            shared_->notify();
        }
        return true;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded();
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    void release() {
        if (!shared_) {
            return;
        }
        runtime::WaiterList waiters;
        bool closed = false;
        {
            std::lock_guard lock(shared_->mutex);
            closed = --shared_->senders == 0;
            if (closed) {
                waiters = shared_->waiters.take();
            }
        }
        if (closed) {
            waiters.wake_all();
            shared_->notify();
        }
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next message, or none once every sender is gone and the queue is
    // empty. Cancellable; a cancelled call takes nothing.
    runtime::Task<std::optional<T>> recv() { return recv_from(shared_); }

    // Completes once a message is queued or the queue is closed, taking
    // nothing. Cancellable.
    runtime::Task<void> wait_ready() { return wait_ready_on(shared_); }

    // The next message if one is queued, without waiting.
    std::expected<T, TryRecvError> try_recv() {
        if (!shared_) {
            return std::unexpected(TryRecvError{TryRecvError::Kind::Closed});
        }
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.empty()) {
            return std::unexpected(TryRecvError{shared_->senders == 0 ? TryRecvError::Kind::Closed
                                                                      : TryRecvError::Kind::Empty});
        }
        std::expected<T, TryRecvError> message(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        return message;
    }

    // Every message queued now, oldest first.
    std::vector<T> drain() {
        std::vector<T> messages;
        if (!shared_) {
            return messages;
        }
        std::lock_guard lock(shared_->mutex);
        messages.reserve(shared_->queue.size());
        for (auto& message : shared_->queue) {
            messages.push_back(std::move(message));
        }
        shared_->queue.clear();
        return messages;
    }

    // Registers the wake-up of a consumer outside Asio: called on the sending
    // thread whenever the queue goes from empty to non-empty, and once when
    // the last sender goes. Called at once (on this thread) when something is
    // already queued or the queue is already closed, so nothing sent before
    // the registration is missed. It must be quick (post a wake-up onto the
    // consumer's own loop) and must never wait for a thread that is calling
    // `on_ready` or dropping the receiver. An empty function unregisters; once
    // this returns, the previous callback is not running and never runs again.
    void on_ready(std::function<void()> callback) {
        if (!shared_) {
            return;
        }
        std::lock_guard callback_lock(shared_->callback_mutex);
        shared_->on_ready = std::move(callback);
        if (!shared_->on_ready) {
            return;
        }
        bool ready = false;
        {
            std::lock_guard lock(shared_->mutex);
            ready = !shared_->queue.empty() || shared_->senders == 0;
        }
        if (ready) {
            shared_->notify();
        }
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded();
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    // The state is a parameter, so the task holds it from the call on and
    // not only once it is awaited (coroutines start when awaited).
    static runtime::Task<std::optional<T>> recv_from(std::shared_ptr<detail::Shared<T>> shared) {
        if (!shared) {
            co_return std::nullopt;
        }
        for (;;) {
            std::shared_ptr<runtime::Waiter> waiter;
            {
                std::lock_guard lock(shared->mutex);
                if (!shared->queue.empty()) {
                    std::optional<T> message(std::move(shared->queue.front()));
                    shared->queue.pop_front();
                    co_return message;
                }
                if (shared->senders == 0 || !shared->receiver_alive) {
                    co_return std::nullopt;
                }
                waiter = runtime::Waiter::make();
                shared->waiters.push(waiter);
            }
            co_await waiter->wait();
            // A cancellation that arrived together with the message leaves the
            // message queued.
            co_await runtime::throw_if_cancelled();
        }
    }

    static runtime::Task<void> wait_ready_on(std::shared_ptr<detail::Shared<T>> shared) {
        if (!shared) {
            co_return;
        }
        std::shared_ptr<runtime::Waiter> waiter;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->queue.empty() || shared->senders == 0 || !shared->receiver_alive) {
                co_return;
            }
            waiter = runtime::Waiter::make();
            shared->waiters.push(waiter);
        }
        co_await waiter->wait();
    }

    void close() {
        if (!shared_) {
            return;
        }
        std::deque<T> dropped;
        runtime::WaiterList waiters;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
            waiters = shared_->waiters.take();
        }
        {
            std::lock_guard callback_lock(shared_->callback_mutex);
            shared_->on_ready = nullptr;
        }
        waiters.wake_all();
        while (!dropped.empty()) {
            dropped.pop_front();
        }
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
  public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;

    // Sends the one message; the sender is spent afterwards. Returns false,
    // having destroyed the message, when the receiver is gone or a message
    // was sent before.
    bool send(T message) {
        if (!sender_) {
            return false;
        }
        auto sender = std::move(*sender_);
        sender_.reset();
        return sender.send(std::move(message));
    }

  private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(Sender<T> sender) : sender_(std::move(sender)) {}

    std::optional<Sender<T>> sender_;
};

template <class T>
class OneshotReceiver {
  public:
    // The message, or none when the sender was dropped without sending (or
    // the message was taken before). Cancellable; a cancelled call takes
    // nothing.
    runtime::Task<std::optional<T>> recv() { return receiver_.recv(); }
    std::expected<T, TryRecvError> try_recv() { return receiver_.try_recv(); }

  private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(Receiver<T> receiver) : receiver_(std::move(receiver)) {}

    Receiver<T> receiver_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto [sender, receiver] = unbounded<T>();
    return {OneshotSender<T>(std::move(sender)), OneshotReceiver<T>(std::move(receiver))};
}

}  // namespace utils::channel
