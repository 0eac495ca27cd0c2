#include "ota/trial.hpp"

#include "runtime/process.hpp"

namespace ota {

// Trial boots are not kept yet; the trial work fills these in.
void run_trial_bookkeeping(const std::filesystem::path&) {}

void start_trial_confirmation(window_events::PortCell) {}

void rollback_app_layer(const std::filesystem::path&, const std::string&) { runtime::exit_process(1); }

}  // namespace ota
