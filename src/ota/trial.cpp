#include "ota/trial.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "http/client.hpp"
#include "ota/log.hpp"
#include "runtime/panic.hpp"
#include "runtime/process.hpp"
#include "runtime/threads.hpp"
#include "runtime/unicode.hpp"
#include "update_store/components.hpp"
#include "update_store/shared_state.hpp"

namespace ota {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return runtime::to_lossy_utf8(path.native()); }

void at_step(const StepHook& step, unsigned number) {
    if (step) step(number);
}

// The data folder of this process's armed trial, claimed for a rollback:
// only one of the confirmation, a panic and a failed start gets it.
const fs::path* claim_armed_trial() {
    const fs::path* data_dir = update_store::TRIAL_DATA_DIR.get();
    if (!data_dir || !update_store::TRIAL_ARMED.exchange(false)) return nullptr;
    return data_dir;
}

void trial_panic_hook(const runtime::PanicInfo& info) {
    if (const fs::path* data_dir = claim_armed_trial()) {
        rollback_app_layer(*data_dir, fmt::format("panic: {}", info.description()));
    }
}

// The app file's leftovers of an update that never got to a restart, or of
// one that is settled.
void remove_siblings(const fs::path& app, std::initializer_list<std::string_view> tags) {
    for (std::string_view tag : tags) update_store::remove_path(sibling_path(app, tag));
}

}  // namespace

TrialDecision decide_trial_boot(const State& state, std::string_view running_version) {
    if (!state.trial) return TrialDecision::NoTrial;
    if (state.trial->to != running_version) return TrialDecision::Stale;
    return state.trial->boots == 0 ? TrialDecision::Arm : TrialDecision::Crashed;
}

TrialBoot begin_trial_boot(const fs::path& data_dir, const TrialBootInputs& inputs, const StepHook& step) {
    const State state = read_ota_state(data_dir);
    const InstallTarget target = probe_writable_install(inputs.appimage);
    const auto* app = std::get_if<InstallTarget::Target>(&target.value);
    if (app) remove_siblings(app->path, {"new"});
    at_step(step, 1);
    const std::string& running = inputs.running_version;
    switch (decide_trial_boot(state, running)) {
    case TrialDecision::NoTrial:
        if (app) remove_siblings(app->path, {"prev", "bad"});
        return {};
    case TrialDecision::Stale: {
        const Trial& trial = *state.trial;
        drop_trial(data_dir, trial.to);
        ota_log(fmt::format("running {}; update {} -> {} is no longer in flight", running, trial.from, trial.to));
        remove_siblings(trial.live, {"bad"});
        return {};
    }
    case TrialDecision::Crashed:
        ota_log(fmt::format("{} did not survive its trial boot: rolling back", running));
        return {.armed = false, .rollback_reason = "the previous start crashed"};
    case TrialDecision::Arm: {
        const runtime::Result<void> counted = update_ota_state(data_dir, [](State& current) {
            if (current.trial) current.trial->boots = 1;
            return current.trial.has_value();
        });
        at_step(step, 2);
        // Uncounted, every start would be the first: a version that crashes
        // at start would never be rolled back.
        if (!counted) {
            return {.armed = false,
                    .rollback_reason = fmt::format("the trial boot could not be recorded: {}", counted.error())};
        }
        ota_log(fmt::format("trial boot of {}", running));
        if (inputs.fail_trial) return {.armed = true, .rollback_reason = "forced by TOVRA_OTA_FAIL_TRIAL"};
        return {.armed = true, .rollback_reason = std::nullopt};
    }
    }
    return {};
}

void run_trial_bookkeeping(const fs::path& data_dir) {
    const TrialBoot boot = begin_trial_boot(data_dir, {.appimage = appimage_value(),
                                                       .fail_trial = std::getenv("TOVRA_OTA_FAIL_TRIAL") != nullptr,
                                                       .running_version = std::string(update_store::APP_VERSION)});
    if (boot.armed) {
        update_store::TRIAL_ARMED.store(true);
        install_trial_panic_hook();
    }
    if (boot.rollback_reason) rollback_app_layer(data_dir, *boot.rollback_reason);
}

void install_trial_panic_hook() {
    static std::once_flag installed;
    std::call_once(installed, [] { runtime::add_panic_hook(trial_panic_hook); });
}

void confirm_trial_boot(const fs::path& data_dir, const std::function<std::uint16_t()>& port,
                        const ConfirmLimits& limits) {
    for (int probe = 0; probe < limits.probes; ++probe) {
        std::this_thread::sleep_for(limits.interval);
        if (http::engine_healthy(port())) {
            confirm_trial(data_dir);
            return;
        }
    }
}

void confirm_trial(const fs::path& data_dir, const StepHook& step) {
    if (!update_store::TRIAL_ARMED.exchange(false)) return;
    std::optional<Trial> trial;
    const runtime::Result<void> dropped = update_ota_state(data_dir, [&trial](State& state) {
        trial = std::exchange(state.trial, std::nullopt);
        return true;
    });
    at_step(step, 1);
    if (!trial) return;
    // The record goes first: a process killed now leaves a start without a
    // trial, which clears these files, never a trial without its "prev". A
    // record that stays keeps its "prev" for the rollback the next start does.
    if (!dropped) {
        ota_log(fmt::format("{} confirmed; {} kept: {}", trial->to, path_text(trial->prev), dropped.error()));
        return;
    }
    update_store::remove_path(trial->prev);
    at_step(step, 2);
    remove_siblings(trial->live, {"bad"});
    ota_log(fmt::format("{} confirmed; {} removed", trial->to, path_text(trial->prev)));
}

runtime::Result<void> start_trial_confirmation(window_events::PortCell port) {
    const fs::path* data_dir = update_store::TRIAL_DATA_DIR.get();
    if (!data_dir) return {};
    return runtime::try_spawn_detached_thread("", [data_dir = *data_dir, port = std::move(port)] {
        confirm_trial_boot(data_dir, [&port] { return port->load(); });
    });
}

void roll_back_trial(const fs::path& data_dir, std::string_view reason, const StepHook& step) {
    update_store::TRIAL_ARMED.store(false);
    const std::optional<Trial> trial = read_ota_state(data_dir).trial;
    if (!trial) return;
    // The bad list before the files and the record after them: a process
    // killed in between is rolled back again at its next start, or starts
    // the restored version with a stale record, which is dropped.
    const std::string entry = bad_list_entry("app", trial->to);
    ota_log_failure(fmt::format("add {} to the bad list", entry),
                    update_ota_state(data_dir, [&entry](State& state) { return add_to_bad_list(state, entry); }));
    at_step(step, 1);
    const runtime::Result<void> restored = rollback_app(trial->live, trial->prev);
    at_step(step, 2);
    drop_trial(data_dir, trial->to);
    at_step(step, 3);
    if (!restored) {
        ota_log(fmt::format("rollback of {} failed: {} ({})", trial->to, restored.error(), reason));
        return;
    }
    ota_log(fmt::format("rolled back {} -> {} ({})", trial->to, trial->from, reason));
    (void)relaunch_after_update(trial->live);
}

void rollback_app_layer(const fs::path& data_dir, std::string_view reason) {
    roll_back_trial(data_dir, reason);
    runtime::exit_process(1);
}

void roll_back_failed_start() {
    if (const fs::path* data_dir = claim_armed_trial()) rollback_app_layer(*data_dir, "the app could not start");
}

}  // namespace ota
