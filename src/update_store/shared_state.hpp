#pragma once
// Update-system flags and folders that other threads and modules read.

#include <atomic>
#include <filesystem>

#include "runtime/once_value.hpp"

namespace update_store {

// Set while engine or web components are being activated; the engine
// watchdog pauses while it is set.
inline std::atomic<bool> OTA_BUSY{false};

// A trial boot is running. Cleared by an atomic swap in confirmation and rollback.
inline std::atomic<bool> TRIAL_ARMED{false};

// The data folder, published by the GUI start once it exists; the update
// log appends to ota.log only after this is set.
inline runtime::OnceValue<std::filesystem::path> LOG_DATA_DIR;

// The data folder, published right after the instance lock was taken; trial
// bookkeeping acts only when it is set.
inline runtime::OnceValue<std::filesystem::path> TRIAL_DATA_DIR;

}  // namespace update_store
