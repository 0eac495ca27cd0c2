#pragma once
// What the window's event loop owns and works on: built at the end of the
// start-up and dropped just before the process ends.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "engine/handle.hpp"
#include "gtk_support/gobject_ref.hpp"
#include "gui/main_window.hpp"
#include "gui/menu_labels.hpp"
#include "ota/app_swap.hpp"
#include "runtime/fd.hpp"
#include "update_store/restart_request.hpp"
#include "window_events/port_cell.hpp"

namespace gui {

using window_events::PortCell;

// Puts a downloaded app in place and starts it; tests give their own.
using AppSwap = std::function<update_store::RestartResult(const std::filesystem::path& data_dir,
                                                          const update_store::RestartRequest& request)>;

// Main thread only. Members are dropped from the last to the first: the menu,
// the web context, the instance lock, the webview, the engine, the window.
struct GuiState {
    PortCell port;
    MainWindow window;
    // Empty after a stop, a restart or a close took the engine away.
    std::optional<engine::EngineHandle> engine;
    // A reference of ours; the window's box owns the view.
    gtk_support::GRef<WebKitWebView> webview;
    // Held only so that the lock lasts until the process ends.
    runtime::Fd instance_lock;
    // Kept so that it lives as long as the window.
    gtk_support::GRef<WebKitWebContext> web_context;
    LabelledItems menu;
    std::filesystem::path data_dir;
    // Run on a restart request, once the engine is released.
    AppSwap swap_app_layer = ota::swap_app_layer;
};

}  // namespace gui
