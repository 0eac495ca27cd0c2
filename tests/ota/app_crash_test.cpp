// A process killed with SIGKILL between any two steps of an app update (the
// swap, the trial bookkeeping, the rollback, the confirmation) never leaves
// the app file missing, and the following starts find their way back to a
// working version with no trial and no leftover files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "app_files.hpp"
#include "ota/trial.hpp"
#include "support/temp_dir.hpp"
#include "update_store/shared_state.hpp"

namespace {

namespace fs = std::filesystem;
using app_files::is_present;
using app_files::version_of;
using app_files::write_app;

// Runs body in a forked copy of this process whose step hook kills it with
// SIGKILL right after step `kill_at`. True when it was killed there, false
// when the body finished without reaching that step.
bool killed_at_step(unsigned kill_at, const std::function<void(const ota::StepHook&)>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body([kill_at](unsigned step) {
            if (step == kill_at) ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

enum class NewVersion { Crashes, Healthy };

class KilledUpdate : public ::testing::Test {
protected:
    // 0.1.5 at the app file and a checked download of 0.2.0 beside it. Each
    // round gets its own folder: the copies a round started may still run.
    void fresh() {
        live = dir / ("apps-" + std::to_string(++round)) / "Tovra-x86_64.AppImage";
        fs::remove_all(data);
        fs::create_directories(data);
        write_app(live, {.version = "0.1.5"});
        write_app(ota::sibling_path(live, "new"), {.version = "0.2.0"});
    }

    void swap(const ota::StepHook& step = {}) const {
        const update_store::RestartRequest request{
            .version = "0.2.0", .live = live, .downloaded = ota::sibling_path(live, "new")};
        ASSERT_TRUE(ota::swap_app_layer_in_steps(data, request, step));
    }

    // One start of whatever is at the app file, which must be there and run.
    // A trial of a new version that crashes ends without confirmation.
    void start(NewVersion new_version) const {
        ASSERT_TRUE(app_files::runs(live)) << "nothing runnable at the app file";
        const std::string running = version_of(live);
        const ota::TrialBoot boot =
            ota::begin_trial_boot(data, {.appimage = live.string(), .fail_trial = false, .running_version = running});
        if (boot.rollback_reason) {
            ota::roll_back_trial(data, *boot.rollback_reason);
        } else if (boot.armed && new_version == NewVersion::Healthy) {
            update_store::TRIAL_ARMED.store(true);
            ota::confirm_trial(data);
        }
    }

    // Starts until the update is settled: no trial, no tagged file left, and
    // a failed version that was rolled back is on the bad list.
    void settle(NewVersion new_version, const std::string& phase) const {
        for (int attempt = 0; attempt < 4; ++attempt) start(new_version);
        const ota::State state = ota::read_ota_state(data);
        EXPECT_EQ(state.trial, std::nullopt) << phase;
        for (const char* tag : {"new", "prev", "bad"}) EXPECT_FALSE(is_present(ota::sibling_path(live, tag))) << phase;
        for (const std::string& entry : state.bad) EXPECT_NE(entry, "app:" + version_of(live)) << phase;
    }

    // Kills `run` at each of its steps in turn and settles after each kill.
    // The number of steps it has.
    unsigned kill_at_every_step(const std::function<void()>& arrange,
                                const std::function<void(const ota::StepHook&)>& run, NewVersion new_version,
                                const std::string& name, const std::string& crashed_version) {
        unsigned step = 1;
        for (;; ++step) {
            fresh();
            arrange();
            if (!killed_at_step(step, run)) break;
            const std::string phase = name + " killed after step " + std::to_string(step);
            EXPECT_TRUE(app_files::runs(live)) << phase;
            settle(new_version, phase);
            if (new_version == NewVersion::Crashes) {
                EXPECT_EQ(version_of(live), crashed_version) << phase;
            }
        }
        return step - 1;
    }

    test_support::TempDir dir;
    fs::path data = dir / "data";
    fs::path live;
    unsigned round = 0;
};

TEST_F(KilledUpdate, DuringTheSwap) {
    for (const NewVersion new_version : {NewVersion::Crashes, NewVersion::Healthy}) {
        const unsigned steps =
            kill_at_every_step([] {}, [this](const ota::StepHook& step) { swap(step); }, new_version, "swap", "0.1.5");
        EXPECT_EQ(steps, 4u);
    }
}

TEST_F(KilledUpdate, DuringTheFirstStartOfTheNewVersion) {
    for (const NewVersion new_version : {NewVersion::Crashes, NewVersion::Healthy}) {
        const unsigned steps = kill_at_every_step(
            [this] { swap(); },
            [this](const ota::StepHook& step) {
                (void)ota::begin_trial_boot(
                    data, {.appimage = live.string(), .fail_trial = false, .running_version = "0.2.0"}, step);
            },
            new_version, "trial bookkeeping", "0.1.5");
        EXPECT_EQ(steps, 2u);
    }
}

TEST_F(KilledUpdate, DuringTheRollback) {
    const auto armed = [this] {
        swap();
        start(NewVersion::Crashes);
    };
    const unsigned steps = kill_at_every_step(
        armed, [this](const ota::StepHook& step) { ota::roll_back_trial(data, "the app could not start", step); },
        NewVersion::Crashes, "rollback", "0.1.5");
    EXPECT_EQ(steps, 3u);
}

TEST_F(KilledUpdate, DuringTheConfirmation) {
    const auto armed = [this] {
        swap();
        start(NewVersion::Crashes);
    };
    const auto confirm = [this](const ota::StepHook& step) {
        update_store::TRIAL_ARMED.store(true);
        ota::confirm_trial(data, step);
    };
    // Once the record is gone the trial counts as confirmed, crash or not.
    const unsigned steps = kill_at_every_step(armed, confirm, NewVersion::Crashes, "confirmation", "0.2.0");
    EXPECT_EQ(steps, 2u);
    EXPECT_EQ(kill_at_every_step(armed, confirm, NewVersion::Healthy, "confirmation", "0.2.0"), 2u);
}

}  // namespace
