#pragma once
// Entry points of the window's start-up and event handling whose work lives
// in subsystems that are not built yet. Each one does nothing (or refuses)
// for now; its caller is already in place.

#include <filesystem>
#include <functional>
#include <string>

#include "gui/event_loop.hpp"
#include "gui/gui_state.hpp"
#include "gui/webview.hpp"
#include "ota/restart_request.hpp"
#include "runtime/result.hpp"

namespace gui {

// Trial-boot bookkeeping of the update system; may end the process by a
// rollback. Main thread, right after the instance lock was taken.
void run_trial_bookkeeping(const std::filesystem::path& data_dir);

// The desktop file and tovra:// scheme registration; silent. Main thread.
void register_url_scheme();

// The update threads. Main thread, once the engine is ready.
void start_update_system(const std::filesystem::path& data_dir, EventLoopProxy proxy);

// The trial confirmation thread, when a trial boot is armed. Main thread.
void start_trial_confirmation(PortCell port);

// The page bridge: what the main webview does with the page's messages
// (empty: they are dropped). Main thread.
[[nodiscard]] std::function<void(const PageMessage&)> make_page_bridge(PortCell port, EventLoopProxy proxy);

// Builds the menu bar into the top of the window and routes its clicks to
// the loop; the items to relabel. Main thread.
[[nodiscard]] LabelledItems attach_menu(const MainWindow& window, EventLoopProxy proxy);

// Puts the downloaded app in place and starts it. Main thread, engine released.
[[nodiscard]] runtime::Result<void> swap_app_layer(const std::filesystem::path& data_dir,
                                                   const ota::RestartRequest& request);

}  // namespace gui
