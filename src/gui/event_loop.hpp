#pragma once
// The window layer's event loop: GTK's main loop on the main thread, fed
// with the window's close requests and the user events that the proxy posts.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <variant>

#include "gtk_support/gobject_ref.hpp"
#include "runtime/result.hpp"
#include "window_events/event_loop_proxy.hpp"
#include "window_events/user_event.hpp"

namespace gui {

using window_events::EventLoopProxy;
using window_events::UserEvent;

namespace detail {
class LoopQueue;
}  // namespace detail

// The user asked to close the window (the window manager's close button).
struct CloseRequested {};

using LoopEvent = std::variant<CloseRequested, UserEvent>;

// What the loop does after the event: wait for the next one, or end.
class ControlFlow {
public:
    void wait() { exit_code_.reset(); }
    void exit(int code) { exit_code_ = code; }
    [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }

private:
    std::optional<int> exit_code_;
};

using EventHandler = std::move_only_function<void(LoopEvent, ControlFlow&)>;

class EventLoop {
public:
    // Initialises GTK and registers the process's GTK application (no id,
    // no flags). Events can be posted from now on; they wait until the loop
    // runs. Main thread only, once.
    [[nodiscard]] static runtime::Result<EventLoop> create();

    EventLoop(EventLoop&&) noexcept = default;
    EventLoop& operator=(EventLoop&&) noexcept = default;
    // Refuses further posts; queued events are dropped.
    ~EventLoop();

    // A new proxy for another poster. Any thread.
    [[nodiscard]] EventLoopProxy proxy() const;
    // Owned by the loop. Main thread only.
    [[nodiscard]] GtkApplication* application() const { return application_.get(); }

    // Turns the window's close requests into CloseRequested events instead of
    // destroying it. Main thread only.
    void watch_close_requests(GtkWindow* window);

    // Hands every event to the handler until it asks to end, then drops the
    // handler (and what it owns) and returns the exit code. Main thread only.
    [[nodiscard]] int run_until_exit(EventHandler handler);
    // The same, then ends the process with the code.
    [[noreturn]] void run(EventHandler handler);

private:
    EventLoop(gtk_support::GRef<GtkApplication> application, std::shared_ptr<detail::LoopQueue> queue)
        : application_(std::move(application)), queue_(std::move(queue)) {}

    gtk_support::GRef<GtkApplication> application_;
    std::shared_ptr<detail::LoopQueue> queue_;
};

}  // namespace gui
