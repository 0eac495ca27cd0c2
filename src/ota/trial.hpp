#pragma once
// Trial boots. The first start of a new app version must prove itself: its
// engine has to answer /health within a few minutes. Until it does, a failed
// GUI start, a panic on any thread or a second start of the same version puts
// the previous version back, puts the failed one on the bad list, starts the
// previous one and ends the process with exit code 1.
//
// TRIAL_ARMED (shared_state.hpp) tells whether this process is a trial;
// whoever clears it first, the confirmation or a rollback, decides the trial.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ota/app_swap.hpp"
#include "ota/state.hpp"
#include "runtime/result.hpp"
#include "update_store/version.hpp"
#include "window_events/port_cell.hpp"

namespace ota {

// What ota-state.json means for a GUI start of `running_version`.
enum class TrialDecision {
    NoTrial,  // nothing is being tried
    Stale,    // the trial names another version: that update never came to run
    Crashed,  // this version started before and never confirmed
    Arm,      // the first start of the version being tried
};

[[nodiscard]] TrialDecision decide_trial_boot(const State& state, std::string_view running_version);

// What a GUI start is given; run_trial_bookkeeping takes them from the
// environment and the build.
struct TrialBootInputs {
    std::optional<std::string> appimage;
    bool fail_trial = false;  // TOVRA_OTA_FAIL_TRIAL is set, to anything
    std::string running_version = std::string(update_store::APP_VERSION);
};

// What the start must do after the bookkeeping.
struct TrialBoot {
    bool armed = false;                          // this start is the trial
    std::optional<std::string> rollback_reason;  // roll back now
};

// The bookkeeping's work on files, state and log: removes the app file's
// leftover siblings, drops a stale trial, or counts this start of the tried
// version; a start that cannot be counted asks for a rollback. Sets no flag
// and rolls nothing back itself. Main thread, with the instance lock held.
[[nodiscard]] TrialBoot begin_trial_boot(const std::filesystem::path& data_dir, const TrialBootInputs& inputs,
                                         const StepHook& step = {});

// The GUI start's bookkeeping: begin_trial_boot with this process's inputs;
// a trial sets TRIAL_ARMED and installs the trial panic hook. Does not return
// when it rolls back. Main thread, after TRIAL_DATA_DIR was set.
void run_trial_bookkeeping(const std::filesystem::path& data_dir);

// The panic hook of a trial: runs after the default report and rolls back
// with "panic: " and the panic's description while the trial is armed.
// Installed once; any thread.
void install_trial_panic_hook();

// Probes of the engine's /health; only tests pass other limits.
struct ConfirmLimits {
    int probes = 10;
    std::chrono::milliseconds interval{30000};
};

// Sleeps an interval before each probe of the port `port` gives at that
// moment; at the first healthy answer confirms the trial. After the last
// failed probe it leaves the trial armed, so the next start rolls back.
// Blocks for up to probes × interval; any thread but the main one.
void confirm_trial_boot(const std::filesystem::path& data_dir, const std::function<std::uint16_t()>& port,
                        const ConfirmLimits& limits = {});

// Clears TRIAL_ARMED; when it was set, drops the trial record, then removes
// the kept previous version and logs "{} confirmed; {} removed". A record
// that cannot be dropped keeps that version for the next start's rollback
// ("{} confirmed; {} kept: {}"). Any thread.
void confirm_trial(const std::filesystem::path& data_dir, const StepHook& step = {});

// Starts the unnamed, detached thread running confirm_trial_boot on the
// window's shared engine port, with the folder TRIAL_DATA_DIR names. The
// error is the system's reason when the thread cannot start. Main thread,
// during a trial boot.
[[nodiscard]] runtime::Result<void> start_trial_confirmation(window_events::PortCell port);

// Everything of rollback_app_layer but the end of the process: clears
// TRIAL_ARMED, restores the previous version, puts "app:{to}" on the bad
// list, drops the trial record, logs, and starts the restored version. Does
// nothing without a trial record. Any thread.
void roll_back_trial(const std::filesystem::path& data_dir, std::string_view reason, const StepHook& step = {});

// roll_back_trial, then ends the process with exit code 1 without any
// clean-up. Any thread.
[[noreturn]] void rollback_app_layer(const std::filesystem::path& data_dir, std::string_view reason);

// After a failed GUI start: rolls back with "the app could not start" when
// this process runs an armed trial (and then does not return). Main thread.
void roll_back_failed_start();

}  // namespace ota
