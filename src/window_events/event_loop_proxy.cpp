/*
 * Wraps an EventLoopProxy as a script poster, and lets UiProxy send events one at a time under its
 * mutex, failing every later send once a post has thrown.
 */
#include "window_events/event_loop_proxy.hpp"

namespace window_events {

ScriptPoster eval_poster(EventLoopProxy proxy) {
    return [proxy = std::move(proxy)](std::string script) {
        return proxy.send_event(UserEvent{UserEvent::Eval{std::move(script)}}).has_value();
    };
}

runtime::Result<void> UiProxy::send(UserEvent event) {
    std::lock_guard lock(mutex_);
    if (broken_) return runtime::fail("the event loop is gone");
    try {
        if (!proxy_.send_event(std::move(event))) return runtime::fail("the app is closing");
    } catch (...) {
        // Marked broken before rethrowing, so each later send fails without reaching the queue.
        broken_ = true;
        throw;
    }
    return {};
}

}  // namespace window_events
