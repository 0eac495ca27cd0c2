#pragma once
// What other threads (and the menu) ask of the window. Events travel to the
// main thread through the event loop's proxy (event_loop_proxy.hpp) and are
// handled there one at a time (gui/event_handler.hpp). Free of GTK, so posters in
// display-free modules can build them.

#include <string>
#include <variant>

#include "engine/handle.hpp"
#include "runtime/channel.hpp"
#include "runtime/result.hpp"
#include "update_store/restart_request.hpp"

namespace window_events {

struct UserEvent {
    // Show, un-minimise and focus the window (a second start said "show").
    struct ShowWindow {};
    // Show the window and open a deep link, exactly as received.
    struct OpenLink {
        std::string link;
    };
    // A menu item was activated.
    struct Menu {
        std::string id;
    };
    // The language changed: relabel the menu.
    struct Relabel {};
    // Run a script in the main webview's page; its outcome is not awaited.
    struct Eval {
        std::string script;
    };
    // Stop the engine the window spawned; true when there was one.
    struct StopEngine {
        runtime::Promise<bool> reply;
    };
    // The window's engine was replaced by the update system; the window now owns it.
    struct EngineReplaced {
        engine::EngineHandle engine;
        bool reload = false;  // the switch brought a new web interface
    };
    // Release the engine and restart into a downloaded app.
    struct Restart {
        runtime::Promise<update_store::RestartResult> reply;
        update_store::RestartRequest request;
    };
    // The watchdog got a working engine again; the window now owns it.
    struct EngineRestarted {
        engine::EngineHandle engine;
    };

    using Variant =
        std::variant<ShowWindow, OpenLink, Menu, Relabel, Eval, StopEngine, EngineReplaced, Restart, EngineRestarted>;
    Variant value;
};

}  // namespace window_events
