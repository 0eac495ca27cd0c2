#pragma once
// The update system's start: the driver thread and the threads that feed it.

#include <filesystem>
#include <optional>

#include "ota/driver_msg.hpp"
#include "runtime/channel.hpp"
#include "window_events/event_loop_proxy.hpp"

namespace ota {

// Starts the update threads. Main thread, once the engine is ready. Gives the
// sending end of the driver's inbox, which the page bridge keeps; nothing
// without a driver.
[[nodiscard]] std::optional<runtime::Sender<DriverMsg>> start_update_system(const std::filesystem::path& data_dir,
                                                                            window_events::EventLoopProxy proxy);

}  // namespace ota
