#pragma once
// What the window does when the engine reports a settings change.

#include <filesystem>

#include "render_shell/shell_ops.hpp"
#include "window_events/event_loop_proxy.hpp"

namespace window_policy {

// The render service's settings callback: reloads the language from the data
// folder's settings.json and, only when it changed, asks the window to
// relabel its menu. The changed key is not looked at. Any thread.
[[nodiscard]] render_shell::SettingsCallback settings_changed_callback(std::filesystem::path data_dir,
                                                                       window_events::EventLoopProxy proxy);

}  // namespace window_policy
