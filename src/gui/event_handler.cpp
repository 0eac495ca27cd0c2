#include "gui/event_handler.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "gtk_support/main_thread.hpp"
#include "gui/webview.hpp"
#include "mcp_install/clients.hpp"
#include "runtime/threads.hpp"
#include "window_policy/connect_action.hpp"
#include "window_policy/dialogs.hpp"
#include "window_policy/navigation.hpp"

namespace gui {
namespace {

using window_policy::engine_url_for_link;
using window_policy::start_about_thread;

constexpr std::string_view CONNECT_PREFIX = "connect:";

std::string page_url(std::uint16_t port, std::string_view route) {
    return fmt::format("http://127.0.0.1:{}{}", port, route);
}

std::string root_url(std::uint16_t port) { return page_url(port, "/"); }

void close_window(GuiState& state, ControlFlow& flow) {
    state.engine.reset();  // a spawned engine is stopped here
    flow.exit(0);
}

// Stores the handle the window is given in place of the one it holds. A
// spawned engine that still runs is never dropped for a reused handle that
// names the same engine: dropping it would stop the very engine the new
// handle points at. Once it has ended, another engine serves its port.
void adopt_engine(GuiState& state, engine::EngineHandle handle) {
    // Example: the window holds a running spawned engine on 5000, and a reused handle for 5000
    // arrives; the reused handle is discarded and the spawned engine keeps running.
    const bool same_engine_reused = state.engine && state.engine->is_spawned() && !state.engine->has_ended() &&
                                    !handle.is_spawned() && state.engine->port() == handle.port();
    if (same_engine_reused) return;
    state.engine.reset();
    state.engine = std::move(handle);
}

void on_engine_replaced(GuiState& state, UserEvent::EngineReplaced event) {
    const std::uint16_t port = event.engine.port();
    // exchange stores the new port and returns the old one, so later reads of the cell already see
    // the new port.
    const std::uint16_t old_port = state.port->exchange(port);
    adopt_engine(state, std::move(event.engine));
    if (old_port != port) {
        load_url(state.webview.get(), root_url(port));
    } else if (event.reload) {
        evaluate_script(state.webview.get(), "location.reload()");
    }
}

void on_engine_restarted(GuiState& state, UserEvent::EngineRestarted event) {
    const std::uint16_t port = event.engine.port();
    state.port->store(port);
    // Unlike a replacement, a restart always loads the root page, even when the port is the same.
    load_url(state.webview.get(), root_url(port));
    adopt_engine(state, std::move(event.engine));
}

void on_stop_engine(GuiState& state, UserEvent::StopEngine event) {
    // Only a spawned engine is stopped; a reused handle is kept, and the reply is false.
    const bool spawned = state.engine && state.engine->is_spawned();
    if (spawned) state.engine.reset();
    (void)event.reply.set(spawned);  // the asker may have stopped waiting
}

void on_restart(GuiState& state, UserEvent::Restart event, ControlFlow& flow) {
    // The engine is stopped before the app layer is swapped. The loop ends only if the swap
    // succeeded; on failure the window stays open with no engine held.
    state.engine.reset();
    update_store::RestartResult swapped = state.swap_app_layer(state.data_dir, event.request);
    const bool ok = swapped.has_value();
    (void)event.reply.set(std::move(swapped));
    if (ok) flow.exit(0);
}

void on_menu(GuiState& state, std::string_view id, ControlFlow& flow) {
    // The port is read once per menu event, so every URL built below uses the same port.
    const std::uint16_t port = state.port->load();
    if (id == "quit") {
        close_window(state, flow);
    } else if (id == "about") {
        start_about_thread(state.data_dir);
    } else if (id == "welcome") {
        load_url(state.webview.get(), page_url(port, "/org/local/welcome"));
    } else if (id == "settings") {
        state.window.show_and_focus();
        load_url(state.webview.get(), page_url(port, "/org/local/settings"));
    } else if (id == "join-live") {
        load_url(state.webview.get(), fmt::format("http://127.0.0.1:{}/org/local/library?join=1", port));
    } else if (id.starts_with(CONNECT_PREFIX) && mcp_install::is_ai_app(id.substr(CONNECT_PREFIX.size()))) {
        runtime::spawn_detached_thread(
            "", [key = std::string(id.substr(CONNECT_PREFIX.size()))] { window_policy::connect_ai_app_thread(key); });
    }
}

void on_user_event(GuiState& state, UserEvent event, ControlFlow& flow) {
    // Each alternative is matched at compile time; the final static_assert breaks the build if
    // UserEvent gains an alternative not handled here.
    std::visit(
        [&]<class E>(E&& variant) {
            if constexpr (std::is_same_v<E, UserEvent::ShowWindow>) {
                state.window.show_and_focus();
            } else if constexpr (std::is_same_v<E, UserEvent::OpenLink>) {
                open_link_in_window(state.window, state.webview.get(), state.port->load(), variant.link);
            } else if constexpr (std::is_same_v<E, UserEvent::Menu>) {
                on_menu(state, variant.id, flow);
            } else if constexpr (std::is_same_v<E, UserEvent::Relabel>) {
                relabel(state.menu);
            } else if constexpr (std::is_same_v<E, UserEvent::Eval>) {
                evaluate_script(state.webview.get(), variant.script);
            } else if constexpr (std::is_same_v<E, UserEvent::StopEngine>) {
                on_stop_engine(state, std::move(variant));
            } else if constexpr (std::is_same_v<E, UserEvent::EngineReplaced>) {
                on_engine_replaced(state, std::move(variant));
            } else if constexpr (std::is_same_v<E, UserEvent::Restart>) {
                on_restart(state, std::move(variant), flow);
            } else {
                static_assert(std::is_same_v<E, UserEvent::EngineRestarted>);
                on_engine_restarted(state, std::move(variant));
            }
        },
        std::move(event.value));
}

}  // namespace

void handle_event(GuiState& state, LoopEvent event, ControlFlow& flow) {
    gtk_support::assert_main_thread();
    // Each event starts as a wait, so the loop ends only when a handler calls exit.
    flow.wait();
    if (std::holds_alternative<CloseRequested>(event)) {
        close_window(state, flow);
    } else {
        on_user_event(state, std::get<UserEvent>(std::move(event)), flow);
    }
}

void open_link_in_window(const MainWindow& window, WebKitWebView* webview, std::uint16_t port, std::string_view link) {
    gtk_support::assert_main_thread();
    const std::optional<std::string> url = engine_url_for_link(port, link);
    // A link that engine_url_for_link does not map leaves the window hidden and the page
    // unchanged.
    if (!url) return;
    window.show_and_focus();
    load_url(webview, *url);
}

}  // namespace gui
