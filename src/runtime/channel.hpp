#pragma once
// Channels between threads: many senders and one receiver, and one-shot
// replies. Both sides see when the other side is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <utility>

#include "runtime/threads.hpp"

namespace runtime {

// Why a receive gave no value.
enum class RecvError {
    Timeout,  // the deadline passed first
    Closed,   // every sender (or the promise) is gone and nothing is queued
};

// Decides, with the channel locked, whether a value joins the queue. A
// channel fed from outside stays bounded by leaving out what its receiver
// would not miss. Runs on the sending thread; must not send on the channel.
template <class T>
using Admission = std::function<bool(const std::deque<T>& queued, const T& value)>;

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    Admission<T> admit;  // empty: every value is queued
    std::size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
struct Channel;

// The sending side. Copies share the channel; the channel closes for the
// receiver when the last copy is dropped. Each copy belongs to one thread
// at a time; copies may live on different threads.
template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues a value without waiting. False (and the value dropped) when
    // the receiver is gone. A value the channel's admission leaves out is
    // dropped too, but the send is true: the receiver is still there.
    [[nodiscard]] bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            if (state_->admit && !state_->admit(state_->queue, value)) return true;
            state_->queue.push_back(std::move(value));
        }
        state_->changed.notify_one();
        return true;
    }

    // True once the receiver is gone.
    [[nodiscard]] bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    friend struct Channel<T>;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->changed.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving side: move-only, used by one thread at a time. Dropping it
// closes the channel for the senders and drops what is still queued.
template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Blocks for the next value; nothing once the channel is closed. Not on
    // the thread that runs the main loop (threads.hpp), as every receive.
    [[nodiscard]] std::optional<T> recv(std::source_location where = std::source_location::current()) {
        assert_off_main_loop(where);
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [this] { return ready(); });
        if (state_->queue.empty()) return std::nullopt;
        return pop();
    }

    // Blocks for the next value until the deadline (steady clock).
    [[nodiscard]] std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline,
                                                         std::source_location where = std::source_location::current()) {
        assert_off_main_loop(where);
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_until(lock, deadline, [this] { return ready(); }))
            return std::unexpected(RecvError::Timeout);
        if (state_->queue.empty()) return std::unexpected(RecvError::Closed);
        return pop();
    }

    // True once every sender is gone (values may still be queued).
    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

private:
    friend struct Channel<T>;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    bool ready() const { return !state_->queue.empty() || state_->senders == 0; }

    // With the mutex held and something queued.
    T pop() {
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel: `auto [sender, receiver] = Channel<T>::create();`, with an
// admission when the queue must stay bounded.
template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;

    [[nodiscard]] static Channel create(Admission<T> admit = {}) {
        auto state = std::make_shared<detail::ChannelState<T>>();
        state->admit = std::move(admit);
        return Channel{Sender<T>(state), Receiver<T>(state)};
    }
};

// The answering side of a one-shot reply: move-only. Dropping it without
// answering tells the future "no answer".
template <class T>
class Promise {
public:
    explicit Promise(Sender<T> sender) : sender_(std::move(sender)) {}
    Promise(Promise&&) noexcept = default;
    Promise& operator=(Promise&&) noexcept = default;
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    // Answers once; the promise is spent afterwards. False when the future
    // is gone or the promise was already spent.
    bool set(T value) {
        Sender<T> spent = std::move(sender_);
        return spent.send(std::move(value));
    }

private:
    Sender<T> sender_;
};

// The waiting side of a one-shot reply: move-only, one thread.
template <class T>
class Future {
public:
    explicit Future(Receiver<T> receiver) : receiver_(std::move(receiver)) {}

    // The answer; nothing when the promise was dropped without one.
    [[nodiscard]] std::optional<T> wait(std::source_location where = std::source_location::current()) {
        return receiver_.recv(where);
    }

    // The answer, or Timeout, or Closed when the promise was dropped
    // without one (seen at once, not after the time-out).
    [[nodiscard]] std::expected<T, RecvError> wait_for(std::chrono::steady_clock::duration timeout,
                                                       std::source_location where = std::source_location::current()) {
        return receiver_.recv_until(std::chrono::steady_clock::now() + timeout, where);
    }

private:
    Receiver<T> receiver_;
};

// A new one-shot reply: `auto [promise, future] = OneShot<T>::create();`
template <class T>
struct OneShot {
    Promise<T> promise;
    Future<T> future;

    [[nodiscard]] static OneShot create() {
        auto [sender, receiver] = Channel<T>::create();
        return OneShot{Promise<T>(std::move(sender)), Future<T>(std::move(receiver))};
    }
};

}  // namespace runtime
