#pragma once
// What the window does when the engine reports a settings change.

#include <filesystem>

#include "gui/event_loop_proxy.hpp"
#include "render_shell/shell_ops.hpp"

namespace gui {

// The render service's settings callback: reloads the language from the data
// folder's settings.json and, only when it changed, asks the window to
// relabel its menu. The changed key is not looked at. Any thread.
[[nodiscard]] render_shell::SettingsCallback settings_changed_callback(std::filesystem::path data_dir,
                                                                       EventLoopProxy proxy);

}  // namespace gui
