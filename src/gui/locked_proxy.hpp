#pragma once
// An event-loop proxy behind a mutex of its own, for callbacks that run on
// whichever thread calls them. Once a holder of the mutex failed while it
// held it, the proxy is given out no more. Free of GTK.

#include <mutex>
#include <optional>
#include <utility>

#include "gui/event_loop_proxy.hpp"

namespace gui {

class LockedProxy {
public:
    explicit LockedProxy(EventLoopProxy proxy) : proxy_(std::move(proxy)) {}

    // A copy of the proxy; nothing once broken. The mutex is held only for
    // the copy. Any thread.
    [[nodiscard]] std::optional<EventLoopProxy> clone() {
        return locked([this] { return std::optional<EventLoopProxy>(proxy_); });
    }

    // Posts the event; false when broken or when the loop has ended. Any thread.
    bool send(UserEvent event) {
        return locked([&] { return std::optional<bool>(proxy_.send_event(std::move(event)).has_value()); })
            .value_or(false);
    }

private:
    // Runs `use` under the mutex. The flag is set for the duration, so an
    // exception out of `use` leaves the proxy broken for every later caller.
    template <class F>
    auto locked(F use) -> decltype(use()) {
        std::lock_guard lock(mutex_);
        if (broken_) return std::nullopt;
        broken_ = true;
        auto result = use();
        broken_ = false;
        return result;
    }

    std::mutex mutex_;
    bool broken_ = false;  // guarded by mutex_
    EventLoopProxy proxy_;
};

}  // namespace gui
