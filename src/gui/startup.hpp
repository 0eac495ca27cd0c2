#pragma once
// The GUI mode of the shell, from the data folder to the running window.

#include <functional>

#include "engine/watchdog.hpp"
#include "runtime/result.hpp"

namespace gui {

// Starts the engine watchdog's thread; the program uses
// engine::start_engine_watchdog, tests pass one that fails.
using WatchdogStart = std::function<runtime::Result<void>(engine::WatchdogState)>;

// Starts the window: data folder and language, instance lock (or a hand-over
// to the copy that holds it), engine, window and webview, then the event
// loop. Returns 0 after a hand-over and 1 after a failed start (reported on
// stderr and in a dialog); otherwise the process ends inside the event loop.
// Reads the process's arguments itself. Main thread only.
[[nodiscard]] int run_gui(const WatchdogStart& start_watchdog = engine::start_engine_watchdog);

}  // namespace gui
