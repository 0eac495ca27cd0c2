#pragma once
// Starting the render service with this process's GTK and WebKit. No GTK
// types here, so the command-line modes and the GUI start can call it.

#include "render_shell/shell_ops.hpp"

namespace render_gtk {

// Starts the render service once per process when a display is named: GTK
// is initialised on the calling thread, which must then run the GTK main
// loop. `on_settings` may be empty (no settings operation). True when it
// runs. Main thread only.
[[nodiscard]] bool start_render_service(render_shell::SettingsCallback on_settings);

}  // namespace render_gtk
