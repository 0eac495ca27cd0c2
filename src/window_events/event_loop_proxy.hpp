#pragma once
// The thread-safe poster of user events into the window's event loop, and
// UiProxy, the shared, mutex-guarded poster of the update system. Free of
// GTK: the window's loop plugs its queue in, tests plug in their own.

#include <expected>
#include <memory>
#include <mutex>

#include "runtime/result.hpp"
#include "window_events/page_script.hpp"
#include "window_events/user_event.hpp"

namespace window_events {

// Where a proxy's events go. The window's implementation queues the event
// and wakes the GTK main loop.
class EventQueue {
public:
    virtual ~EventQueue() = default;
    // Queues the event; gives it back when the loop no longer runs. Any thread.
    [[nodiscard]] virtual std::expected<void, UserEvent> post(UserEvent event) = 0;
};

// Copies share one loop. Events from one thread arrive in the order they
// were sent, one at a time, on the main thread.
class EventLoopProxy {
public:
    explicit EventLoopProxy(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}

    // Queues the event and wakes the loop. When the loop no longer runs the
    // event comes back. Any thread.
    [[nodiscard]] std::expected<void, UserEvent> send_event(UserEvent event) const {
        return queue_->post(std::move(event));
    }

private:
    std::shared_ptr<EventQueue> queue_;
};

// Posts each script as UserEvent::Eval through the proxy.
[[nodiscard]] ScriptPoster eval_poster(EventLoopProxy proxy);

// The update system's way to the window: one proxy behind a mutex. Share it
// with std::shared_ptr.
class UiProxy {
public:
    explicit UiProxy(EventLoopProxy proxy) : proxy_(std::move(proxy)) {}

    // Posts the event. Fails with "the app is closing" when the loop has
    // ended, and with "the event loop is gone" for this and every later send
    // once a post failed unexpectedly; the event is dropped then. Any thread.
    [[nodiscard]] runtime::Result<void> send(UserEvent event);

private:
    std::mutex mutex_;
    bool broken_ = false;  // guarded by mutex_
    EventLoopProxy proxy_;
};

}  // namespace window_events
