#include "gui/event_loop.hpp"

#include <deque>
#include <mutex>

#include "gtk_support/gerror.hpp"
#include "gtk_support/main_thread.hpp"
#include "runtime/process.hpp"
#include "runtime/threads.hpp"

namespace gui {
namespace detail {

// Shared by the loop, every proxy and the wake-ups in flight.
class LoopQueue final : public window_events::EventQueue, public std::enable_shared_from_this<LoopQueue> {
public:
    std::expected<void, UserEvent> post(UserEvent event) override;

    std::mutex mutex;
    std::deque<LoopEvent> events;  // guarded by mutex
    bool closed = false;           // guarded by mutex; set when the loop ends
    bool wake_pending = false;     // guarded by mutex; a wake-up is queued on the main context

    // Main thread only.
    EventHandler handler;
    ControlFlow flow;
    GMainLoop* main_loop = nullptr;  // while running
    std::optional<int> exit_code;
};

}  // namespace detail

namespace {

using detail::LoopQueue;

void drain_one(const std::shared_ptr<LoopQueue>& queue);

void wake(const std::shared_ptr<LoopQueue>& queue) {
    gtk_support::post_to_main([queue] { drain_one(queue); });
}

// Queues an event; the event comes back when the loop has ended. Any thread.
std::expected<void, LoopEvent> post_event(const std::shared_ptr<LoopQueue>& queue, LoopEvent event) {
    bool need_wake = false;
    {
        std::lock_guard lock(queue->mutex);
        if (queue->closed) return std::unexpected(std::move(event));
        queue->events.push_back(std::move(event));
        need_wake = !std::exchange(queue->wake_pending, true);
    }
    if (need_wake) wake(queue);
    return {};
}

// Refuses further posts and drops what is queued, outside the lock: dropped
// events may stop engines.
void close_queue(LoopQueue& queue) {
    std::deque<LoopEvent> dropped;
    std::lock_guard lock(queue.mutex);
    queue.closed = true;
    dropped.swap(queue.events);
}

std::optional<LoopEvent> pop_event(LoopQueue& queue) {
    std::lock_guard lock(queue.mutex);
    // Before the loop runs, events wait; the start of the loop wakes it again.
    if (queue.closed || !queue.handler || queue.events.empty()) {
        queue.wake_pending = false;
        return std::nullopt;
    }
    LoopEvent event = std::move(queue.events.front());
    queue.events.pop_front();
    return event;
}

// One event per wake-up, so GTK gets its turn between events.
void drain_one(const std::shared_ptr<LoopQueue>& queue) {
    std::optional<LoopEvent> event = pop_event(*queue);
    if (!event) return;
    queue->handler(std::move(*event), queue->flow);
    if (const std::optional<int> code = queue->flow.exit_code()) {
        queue->exit_code = code;
        close_queue(*queue);
        g_main_loop_quit(queue->main_loop);
        return;
    }
    wake(queue);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    const auto& queue = *static_cast<std::shared_ptr<LoopQueue>*>(data);
    (void)post_event(queue, CloseRequested{});
    return true;  // the handler decides; GTK must not destroy the window
}

void free_queue_ref(gpointer data, GClosure*) noexcept { delete static_cast<std::shared_ptr<LoopQueue>*>(data); }

}  // namespace

std::expected<void, UserEvent> LoopQueue::post(UserEvent event) {
    auto posted = post_event(shared_from_this(), std::move(event));
    if (posted) return {};
    return std::unexpected(std::get<UserEvent>(std::move(posted.error())));
}

EventLoopProxy EventLoop::proxy() const { return EventLoopProxy(queue_); }

runtime::Result<EventLoop> EventLoop::create() {
    gtk_support::assert_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) return runtime::fail("GTK could not be initialised");
    auto application =
        gtk_support::GRef<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error)) {
        return runtime::fail(gtk_support::error_text(error, "the GTK application cannot be registered"));
    }
    return EventLoop(std::move(application), std::make_shared<LoopQueue>());
}

EventLoop::~EventLoop() {
    if (queue_) close_queue(*queue_);
}

void EventLoop::watch_close_requests(GtkWindow* window) {
    gtk_support::assert_main_thread();
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), new std::shared_ptr<LoopQueue>(queue_),
                          free_queue_ref, GConnectFlags{});
}

int EventLoop::run_until_exit(EventHandler handler) {
    gtk_support::assert_main_thread();
    queue_->handler = std::move(handler);
    queue_->flow.wait();
    queue_->exit_code.reset();
    queue_->main_loop = g_main_loop_new(nullptr, false);
    {
        std::lock_guard lock(queue_->mutex);
        queue_->wake_pending = true;
    }
    wake(queue_);
    {
        const runtime::RunningMainLoop running;
        g_main_loop_run(queue_->main_loop);
    }
    g_main_loop_unref(std::exchange(queue_->main_loop, nullptr));
    queue_->handler = nullptr;
    return queue_->exit_code.value_or(0);
}

void EventLoop::run(EventHandler handler) { runtime::exit_process(run_until_exit(std::move(handler))); }

}  // namespace gui
