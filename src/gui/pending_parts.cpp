/*
 * Gives the update subsystem's entry points fixed results: the bookkeeping and the trial
 * confirmation do nothing, no driver inbox is started, swapping fails with a message, and rollback
 * exits with code 1.
 */
#include "gui/pending_parts.hpp"
#include "gui/startup.hpp"

#include "runtime/process.hpp"

namespace gui {

void run_trial_bookkeeping(const std::filesystem::path&) {}

std::optional<runtime::Sender<ota::DriverMsg>> start_update_system(const std::filesystem::path&, EventLoopProxy) {
    return std::nullopt;
}

void start_trial_confirmation(PortCell) {}

runtime::Result<void> swap_app_layer(const std::filesystem::path&, const ota::RestartRequest&) {
    return runtime::fail("restarting into an update is not available in this build");
}

void rollback_app_layer(const std::filesystem::path&, const std::string&) { runtime::exit_process(1); }

}  // namespace gui
