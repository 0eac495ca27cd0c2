#pragma once
// Entry points of the window's start-up and event handling whose work lives
// in subsystems that are not built yet. Each one does nothing (or refuses)
// for now; its caller is already in place.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "gui/event_loop.hpp"
#include "gui/gui_state.hpp"
#include "gui/webview.hpp"
#include "ota/driver_msg.hpp"
#include "ota/restart_request.hpp"
#include "runtime/channel.hpp"
#include "runtime/result.hpp"

namespace gui {

// Trial-boot bookkeeping of the update system; may end the process by a
// rollback. Main thread, right after the instance lock was taken.
void run_trial_bookkeeping(const std::filesystem::path& data_dir);

// The update threads. Main thread, once the engine is ready. The sending
// end of the driver's inbox that the page bridge keeps; nothing without a driver.
[[nodiscard]] std::optional<runtime::Sender<ota::DriverMsg>> start_update_system(const std::filesystem::path& data_dir,
                                                                                 EventLoopProxy proxy);

// The trial confirmation thread, when a trial boot is armed. Main thread.
void start_trial_confirmation(PortCell port);

// Puts the downloaded app in place and starts it. Main thread, engine released.
[[nodiscard]] runtime::Result<void> swap_app_layer(const std::filesystem::path& data_dir,
                                                   const ota::RestartRequest& request);

}  // namespace gui
