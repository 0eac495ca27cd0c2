#pragma once
// What the window's event loop owns and works on: built at the end of the
// start-up and dropped just before the process ends.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/handle.hpp"
#include "gtk_support/gobject_ref.hpp"
#include "gui/main_window.hpp"
#include "gui/menu_labels.hpp"
#include "runtime/fd.hpp"

namespace gui {

// The port of the engine the window talks to. Only the event-loop handler
// replaces it; the page bridge, the navigation handler and the trial
// confirmation read it at each use. Any thread.
using PortCell = std::shared_ptr<std::atomic<std::uint16_t>>;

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
};

}  // namespace gui
