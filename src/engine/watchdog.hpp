#pragma once
// While the window is open, one background thread checks that the engine
// still answers and, after two failed probes in a row, gets a working engine
// again and hands it to the window.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/handle.hpp"
#include "engine/supervisor.hpp"
#include "runtime/result.hpp"

namespace engine {

// Time limits of the watchdog. The defaults are the real values; only tests
// pass others.
struct WatchdogTiming {
    // Between probes, and between looks at the update-busy flag.
    std::chrono::milliseconds interval{2000};
    SpawnTiming spawn;
};

// Everything the watchdog thread owns.
struct WatchdogState {
    // Posts the restarted engine to the window's event loop. Returns false
    // when the event loop is gone; the handle has then been dropped, which
    // stops an engine that was started for it. Called on the watchdog thread.
    std::function<bool(EngineHandle)> post_restarted;
    // The port of the engine the window uses now (the shared port cell),
    // read before every probe. Called on the watchdog thread.
    std::function<std::uint16_t()> current_port;
    std::filesystem::path data_dir;
    std::filesystem::path resources_dir;
    WatchdogTiming timing;
};

// The watchdog thread's body: probes /health on the window's port every
// interval (pausing while update_store::OTA_BUSY is set) and restarts the engine
// through ensure_engine after two failures in a row. An engine it reuses on
// the window's port is posted only when that port refused a connection since
// the last good probe (the window's engine died and another shell's replaced
// it); otherwise it is the window's own. A failed restart is reported on
// stderr. Returns only when posting a restart fails.
void engine_watchdog(WatchdogState state);

// Starts the unnamed thread running engine_watchdog, detached. The error is
// the system's reason when it cannot start. Any thread.
[[nodiscard]] runtime::Result<void> start_engine_watchdog(WatchdogState state);

}  // namespace engine
