#pragma once
// The trial boot of a new app version: its bookkeeping at start-up, the
// confirmation that it works, and the rollback when it does not.

#include <filesystem>
#include <string>

#include "window_events/port_cell.hpp"

namespace ota {

// Trial-boot bookkeeping; may end the process by a rollback. Main thread,
// right after the instance lock was taken.
void run_trial_bookkeeping(const std::filesystem::path& data_dir);

// The trial confirmation thread, when a trial boot is armed. Main thread.
void start_trial_confirmation(window_events::PortCell port);

// Puts the previous app back after a failed trial boot, starts it and ends
// the process with exit code 1. Any thread.
[[noreturn]] void rollback_app_layer(const std::filesystem::path& data_dir, const std::string& reason);

}  // namespace ota
