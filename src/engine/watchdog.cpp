#include "engine/watchdog.hpp"

#include <unistd.h>

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "http/client.hpp"
#include "runtime/file_io.hpp"
#include "runtime/threads.hpp"
#include "update_store/shared_state.hpp"

namespace engine {
namespace {

void wait_for_next_probe(std::chrono::milliseconds interval) {
    std::this_thread::sleep_for(interval);
    while (update_store::OTA_BUSY.load()) std::this_thread::sleep_for(interval);
}

// Gets a working engine to the window. False when the window is gone.
bool restart(WatchdogState& state, bool port_was_refused) {
    runtime::Result<EngineHandle> handle = ensure_engine(state.data_dir, state.resources_dir, state.timing.spawn);
    if (!handle) {
        (void)runtime::write_all(STDERR_FILENO,
                                 fmt::format("watchdog: cannot restart the engine: {}\n", handle.error()));
        return true;
    }
    // A reused engine on the window's port is the one the window already uses
    // (maybe one the update system started and the window owns), unless the
    // port refused meanwhile: then another shell replaced the engine that
    // died, and the window must reload and drop the dead engine's handle.
    if (!handle->is_spawned() && handle->port() == state.current_port() && !port_was_refused) return true;
    return state.post_restarted(std::move(*handle));
}

}  // namespace

void engine_watchdog(WatchdogState state) {
    bool failed_once = false;
    // Whether the port refused a connection since the last good probe: the
    // engine that served it has gone, so one answering there later is another.
    bool refused = false;
    for (;;) {
        wait_for_next_probe(state.timing.interval);
        const auto status = http::health_status(state.current_port());
        if (status == 200) {
            failed_once = false;
            refused = false;
            continue;
        }
        refused = refused || (!status && status.error().kind == http::HttpError::Kind::Connect);
        if (!failed_once) {
            failed_once = true;
            continue;
        }
        failed_once = false;
        if (!restart(state, refused)) return;
    }
}

runtime::Result<void> start_engine_watchdog(WatchdogState state) {
    return runtime::try_spawn_detached_thread(
        "", [state = std::move(state)]() mutable { engine_watchdog(std::move(state)); });
}

}  // namespace engine
