#pragma once
// Which engine the shell talks to: the one already running when it answers
// /health, else a new tovra-engine started here. Check-or-start is
// serialised between all threads and all shells on a data folder by the
// advisory lock engine.lock.
//
// Errors are texts ready to show to the user.

#include <chrono>
#include <filesystem>
#include <optional>

#include "config/settings.hpp"
#include "engine/handle.hpp"
#include "runtime/result.hpp"
#include "update_store/components.hpp"

namespace engine {

// Ready waits of the two callers, in whole seconds (the error texts name them).
inline constexpr int ENSURE_READY_SECONDS = 30;
inline constexpr int UPDATE_READY_SECONDS = 20;

// Time limits of a start. The defaults are the real values; only tests pass others.
struct SpawnTiming {
    // Replaces the real length of the ready wait; the texts still name the
    // caller's seconds.
    std::optional<std::chrono::milliseconds> ready_wait;
    // How a failed or unwanted engine is stopped, and how the handed-out
    // engine will be.
    StopTiming stop;
    // How long an engine that ended while starting gets for its last lines
    // to reach the tail.
    std::chrono::milliseconds last_output{100};
};

// Creates the data folder, takes engine.lock, and reuses the engine saved in
// settings.json when it is healthy; otherwise starts the active engine and
// waits up to ENSURE_READY_SECONDS for it. Blocks while another thread or
// shell holds the lock, so never on the thread that runs the main loop
// (asserted); the main thread may call it when no loop runs.
[[nodiscard]] runtime::Result<EngineHandle> ensure_engine(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& resources_dir,
                                                          const SpawnTiming& timing = {});

// Takes engine.lock and always starts the given engine, waiting up to
// UPDATE_READY_SECONDS; the saved connection only serves as preferred port
// and token. For the update system's engine switch. Blocks like
// ensure_engine: never on the thread that runs the main loop (asserted).
[[nodiscard]] runtime::Result<EngineHandle> with_engine_lock(const std::filesystem::path& data_dir,
                                                             const std::filesystem::path& resources_dir,
                                                             const update_store::EnginePaths& paths,
                                                             const SpawnTiming& timing = {});

// Starts the engine on the saved port when it is at least 1024 and free
// (else on one the system picks) with the saved token (else a new one),
// waits for its ready line, then records its port and token in
// settings.json. Every failure after the start stops the engine again.
// Only with engine.lock held.
[[nodiscard]] runtime::Result<EngineHandle> spawn_engine(const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& resources_dir,
                                                         const update_store::EnginePaths& paths,
                                                         const std::optional<config::Settings>& saved, int wait_seconds,
                                                         const SpawnTiming& timing = {});

}  // namespace engine
