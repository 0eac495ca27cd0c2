#include "engine/watchdog.hpp"

#include <unistd.h>

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "http/client.hpp"
#include "ota/shared_state.hpp"
#include "runtime/file_io.hpp"

namespace engine {
namespace {

void wait_for_next_probe(std::chrono::milliseconds interval) {
    std::this_thread::sleep_for(interval);
    while (ota::OTA_BUSY.load()) std::this_thread::sleep_for(interval);
}

// Gets a working engine to the window. False when the window is gone.
bool restart(WatchdogState& state) {
    runtime::Result<EngineHandle> handle = ensure_engine(state.data_dir, state.resources_dir, state.timing.spawn);
    if (!handle) {
        (void)runtime::write_all(STDERR_FILENO,
                                 fmt::format("watchdog: cannot restart the engine: {}\n", handle.error()));
        return true;
    }
    // The window may already use this engine (one the update system started
    // and owns); a second handle to it would make the window drop the owner.
    if (!handle->is_spawned() && handle->port() == state.current_port()) return true;
    return state.post_restarted(std::move(*handle));
}

}  // namespace

void engine_watchdog(WatchdogState state) {
    bool failed_once = false;
    for (;;) {
        wait_for_next_probe(state.timing.interval);
        if (http::engine_healthy(state.current_port())) {
            failed_once = false;
            continue;
        }
        if (!failed_once) {
            failed_once = true;
            continue;
        }
        failed_once = false;
        if (!restart(state)) return;
    }
}

}  // namespace engine
