#pragma once
// Runs the window's event loop on the test's main thread while a driver
// thread acts like the user and the other threads of the app, and reaches
// GTK only through closures run on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "gtk_support/main_thread.hpp"
#include "gui/event_loop.hpp"
#include "gui/webview.hpp"
#include "runtime/channel.hpp"

namespace gui_test {

inline constexpr std::chrono::seconds LIMIT{30};

// Webview handlers that let every navigation and download through and open
// no second window.
inline gui::WebviewHandlers allow_everything() {
    gui::WebviewHandlers handlers;
    handlers.on_navigation = [](const std::string&, window_policy::NavFrame) {
        return window_policy::NavDecision::Allow;
    };
    handlers.on_new_window = [](const std::string&) { return window_policy::NavDecision::Refuse; };
    handlers.on_download_started = [](const std::string&, std::filesystem::path&) {
        return window_policy::NavDecision::Allow;
    };
    return handlers;
}

// Runs `fn` on the main thread and gives its result to the calling thread.
template <class F>
auto on_main(F fn) {
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto [promise, future] = runtime::OneShot<Value>::create();
    gtk_support::post_to_main([fn = std::move(fn), promise = std::move(promise)]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise.set(true);
        } else {
            promise.set(fn());
        }
    });
    auto value = future.wait_for(LIMIT);
    if (!value) throw std::runtime_error("the main thread did not run the closure");
    if constexpr (!std::is_void_v<R>) return std::move(*value);
}

// Runs the loop until `drive` (on its own thread) returns, handing every
// user event to `on_event` on the main thread.
inline void run_loop(gui::EventLoop& loop, const std::function<void(window_events::UserEvent&)>& on_event,
                     const std::function<void()>& drive) {
    static constexpr const char* END = "end-of-test";
    std::thread driver([&, proxy = loop.proxy()] {
        drive();
        (void)proxy.send_event(window_events::UserEvent{window_events::UserEvent::Menu{END}});
    });
    (void)loop.run_until_exit([&](gui::LoopEvent event, gui::ControlFlow& flow) {
        auto* user = std::get_if<window_events::UserEvent>(&event);
        if (!user) return;
        const auto* menu = std::get_if<window_events::UserEvent::Menu>(&user->value);
        if (menu && menu->id == END) return flow.exit(0);
        on_event(*user);
    });
    driver.join();
}

// Evaluates a script in the page and gives its value as text. Driver thread.
inline std::optional<std::string> evaluate(WebKitWebView* view, std::string script) {
    using Promise = runtime::Promise<std::string>;
    auto [promise, future] = runtime::OneShot<std::string>::create();
    on_main([view, script = std::move(script), promise = new Promise(std::move(promise))] {
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Promise> answer(static_cast<Promise*>(data));
                g_autoptr(GError) error = nullptr;
                g_autoptr(JSCValue) value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) return;
                g_autofree char* text = jsc_value_to_string(value);
                answer->set(text ? text : "");
            },
            promise);
    });
    auto value = future.wait_for(LIMIT);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace gui_test
