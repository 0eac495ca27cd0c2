// Trial boots: the start-up bookkeeping, the confirmation by a healthy
// engine, the rollback, and the panic hook, on real files with shell scripts
// standing in for app versions.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_files.hpp"
#include "ota/trial.hpp"
#include "runtime/panic.hpp"
#include "runtime/process.hpp"
#include "runtime/threads.hpp"
#include "support/loopback_server.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_start_failure.hpp"
#include "support/wait_for_file.hpp"
#include "update_store/shared_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_files::is_present;
using app_files::version_of;
using app_files::write_app;
using ota::TrialDecision;

// The error every write of ota-state.json gives once make_state_unwritable has put a folder at its
// temp name; expected rollback reasons and log lines are built from it.
const std::string UNWRITABLE = "write ota-state.json: File exists";

// The decision compares exact strings: a trial to the running version with 0 boots arms, any
// nonzero count (1 or 7) means an earlier start already counted itself and crashed, and a trial to
// any other version is stale, including "v0.2.0", whose only difference is a prefix.
TEST(DecideTrialBoot, ComparesTheTrialWithTheRunningVersionAndItsStarts) {
    // Only the target version and the boot count vary, because these are what the decision reads
    // here.
    const auto with_trial = [](std::string to, std::uint32_t boots) {
        return ota::State{
            ota::Trial{.from = "0.1.5", .to = std::move(to), .live = "/a", .prev = "/b", .entries = {}, .boots = boots},
            {}};
    };
    const struct {
        ota::State state;
        TrialDecision decision;
    } cases[] = {
        // clang-format off
        {ota::State{}, TrialDecision::NoTrial},
        {with_trial("0.2.0", 0), TrialDecision::Arm},
        {with_trial("0.2.0", 1), TrialDecision::Crashed},
        {with_trial("0.2.0", 7), TrialDecision::Crashed},
        {with_trial("0.3.0", 0), TrialDecision::Stale},
        {with_trial("v0.2.0", 1), TrialDecision::Stale},
        // clang-format on
    };
    // Every case runs as version "0.2.0".
    for (const auto& c : cases) EXPECT_EQ(ota::decide_trial_boot(c.state, "0.2.0"), c.decision);
}

// An app file beside its tagged siblings, and a data folder.
class TrialFiles : public ::testing::Test {
protected:
    // TRIAL_ARMED is process-wide, so it is reset both here and in the destructor to keep one
    // test's armed flag from reaching the next.
    TrialFiles() {
        fs::create_directory(data);
        update_store::TRIAL_ARMED.store(false);
    }
    ~TrialFiles() override { update_store::TRIAL_ARMED.store(false); }

    // The files right after a swap from 0.1.5 to 0.2.0.
    void swapped(std::uint32_t boots) {
        // Both versions log to the same calls file, so whichever one a rollback starts records its
        // arguments there.
        write_app(live, {.version = "0.2.0", .calls = calls});
        write_app(prev, {.version = "0.1.5", .calls = calls});
        // The bad list holds "engine:1.0.0", and later checks show that every path through the
        // trial keeps this entry.
        ASSERT_TRUE(ota::write_ota_state(data, {trial(boots), {"engine:1.0.0"}}));
    }
    // Only "from" can differ from the swapped record; it shows up in the stale-trial log line.
    [[nodiscard]] ota::Trial trial(std::uint32_t boots, std::string from = "0.1.5") const {
        return {.from = std::move(from), .to = "0.2.0", .live = live, .prev = prev, .entries = {}, .boots = boots};
    }
    [[nodiscard]] ota::TrialBoot begin(const std::string& running, bool fail_trial = false) const {
        // The live app path is passed as the app image, so the sibling files can be found next to
        // it.
        return ota::begin_trial_boot(data,
                                     {.appimage = live.string(), .fail_trial = fail_trial, .running_version = running});
    }
    [[nodiscard]] ota::State state() const { return ota::read_ota_state(data); }
    // Every later write of ota-state.json fails: its temp name is taken by a folder.
    void make_state_unwritable() const { fs::create_directory(data / "ota-state.json.tmp"); }

    test_support::TempDir dir;
    fs::path data = dir / "data";
    fs::path live = dir / "apps/Tovra.AppImage";
    fs::path prev = dir / "apps/Tovra.prev.AppImage";
    fs::path downloaded = dir / "apps/Tovra.new.AppImage";
    fs::path bad = dir / "apps/Tovra.bad.AppImage";
    fs::path calls = dir / "calls";
};

// With an app image path, the downloaded, prev and bad siblings are removed; with none, they stay.
// fail_trial gives no rollback reason here because there is no trial to fail.
TEST_F(TrialFiles, AStartWithoutATrialClearsTheAppFilesLeftovers) {
    for (const bool appimage : {false, true}) {
        write_app(live, {.version = "0.1.5"});
        for (const fs::path& sibling : {downloaded, prev, bad}) write_app(sibling, {.version = "0.2.0"});
        const ota::TrialBoot boot =
            ota::begin_trial_boot(data, {.appimage = appimage ? std::optional(live.string()) : std::nullopt,
                                         .fail_trial = true,
                                         .running_version = "0.1.5"});
        EXPECT_FALSE(boot.armed);
        EXPECT_EQ(boot.rollback_reason, std::nullopt);
        for (const fs::path& sibling : {downloaded, prev, bad}) EXPECT_EQ(is_present(sibling), !appimage) << sibling;
        EXPECT_EQ(version_of(live), "0.1.5");
    }
}

TEST_F(TrialFiles, ATrialOfAnotherVersionIsDropped) {
    swapped(0);
    // This overwrites the record that swapped wrote, so the trial runs 0.1.4 -> 0.2.0 while live
    // holds 0.1.5.
    ASSERT_TRUE(ota::write_ota_state(data, {trial(0, "0.1.4"), {"engine:1.0.0"}}));
    write_app(live, {.version = "0.1.5"});
    write_app(bad, {.version = "0.2.0"});
    write_app(downloaded, {.version = "0.2.0"});
    StderrCapture stderr_capture;
    const ota::TrialBoot boot = begin("0.1.5");

    EXPECT_FALSE(boot.armed);
    EXPECT_EQ(boot.rollback_reason, std::nullopt);
    EXPECT_EQ(state(), (ota::State{std::nullopt, {"engine:1.0.0"}}));
    EXPECT_FALSE(is_present(bad));
    EXPECT_FALSE(is_present(downloaded));
    EXPECT_TRUE(is_present(prev));  // until a later start without a trial
    EXPECT_EQ(stderr_capture.text(), "ota: running 0.1.5; update 0.1.4 -> 0.2.0 is no longer in flight\n");
}

// The start raises the count from 0 to 1 and arms; fail_trial does not stop the arming but hands
// back a reason for the caller to roll back.
TEST_F(TrialFiles, TheFirstStartOfTheTriedVersionCountsItselfAndArms) {
    for (const bool fail_trial : {false, true}) {
        swapped(0);
        StderrCapture stderr_capture;
        const ota::TrialBoot boot = begin("0.2.0", fail_trial);
        EXPECT_TRUE(boot.armed);
        EXPECT_EQ(boot.rollback_reason,
                  fail_trial ? std::optional<std::string>("forced by TOVRA_OTA_FAIL_TRIAL") : std::nullopt);
        EXPECT_EQ(state(), (ota::State{trial(1), {"engine:1.0.0"}}));
        EXPECT_EQ(stderr_capture.text(), "ota: trial boot of 0.2.0\n");
    }
}

// With the record unwritable, the tried version cannot count its start, so it is not armed and
// gets a rollback reason; another version logs both failures and goes on. In both cases the record
// stays at 0 boots.
TEST_F(TrialFiles, AStartThatCannotWriteTheRecordSaysSoAndNeverRunsTheTriedVersionUncounted) {
    const struct {
        std::string running;
        std::optional<std::string> rollback_reason;
        std::string logged;
    } cases[] = {
        // Uncounted, every start would be the first: it rolls back at once.
        {"0.2.0", "the trial boot could not be recorded: " + UNWRITABLE, ""},
        {"0.1.5", std::nullopt,
         "ota: cannot drop the trial of 0.2.0: " + UNWRITABLE +
             "\nota: running 0.1.5; update 0.1.5 -> 0.2.0 is no longer in flight\n"},
    };
    for (const auto& c : cases) {
        // Removes the folder that blocked the previous case, so swapped can write the record
        // before it is blocked again.
        fs::remove_all(data / "ota-state.json.tmp");
        swapped(0);
        make_state_unwritable();
        StderrCapture stderr_capture;
        const ota::TrialBoot boot = begin(c.running);
        EXPECT_FALSE(boot.armed) << c.running;
        EXPECT_EQ(boot.rollback_reason, c.rollback_reason) << c.running;
        EXPECT_EQ(state(), (ota::State{trial(0), {"engine:1.0.0"}})) << c.running;
        EXPECT_EQ(stderr_capture.text(), c.logged) << c.running;
    }
}

// A count of 1 on entry means a start already happened without confirmation; the record is left at
// 1 and the caller is handed the reason.
TEST_F(TrialFiles, ASecondStartOfTheTriedVersionRollsBack) {
    swapped(1);
    StderrCapture stderr_capture;
    const ota::TrialBoot boot = begin("0.2.0");
    EXPECT_FALSE(boot.armed);
    EXPECT_EQ(boot.rollback_reason, "the previous start crashed");
    EXPECT_EQ(state(), (ota::State{trial(1), {"engine:1.0.0"}}));
    EXPECT_EQ(stderr_capture.text(), "ota: 0.2.0 did not survive its trial boot: rolling back\n");
}

// The rollback clears the armed flag, moves prev over live, appends "app:0.2.0" after the existing
// bad entry, drops the trial and starts the old version with "--after-update". The started process
// runs on its own, so the calls file is awaited for up to 10s.
TEST_F(TrialFiles, ARollbackRestoresTheOldVersionListsTheNewOneAsBadAndStartsTheOldOne) {
    swapped(1);
    update_store::TRIAL_ARMED.store(true);
    StderrCapture stderr_capture;
    ota::roll_back_trial(data, "the app could not start");

    EXPECT_FALSE(update_store::TRIAL_ARMED.load());
    EXPECT_EQ(version_of(live), "0.1.5");
    EXPECT_FALSE(is_present(prev));
    EXPECT_FALSE(is_present(bad));
    EXPECT_EQ(state(), (ota::State{std::nullopt, {"engine:1.0.0", "app:0.2.0"}}));
    EXPECT_EQ(stderr_capture.text(), "ota: rolled back 0.2.0 -> 0.1.5 (the app could not start)\n");
    EXPECT_EQ(test_support::wait_for_file_text(calls, "\n", 10s), "--after-update\n");
}

// Both record writes fail and are logged, yet the file swap and the restart still happen.
TEST_F(TrialFiles, ARollbackThatCannotBeRecordedStillRestoresTheOldVersionAndSaysSo) {
    swapped(1);
    make_state_unwritable();
    StderrCapture stderr_capture;
    ota::roll_back_trial(data, "the app could not start");

    EXPECT_EQ(version_of(live), "0.1.5");
    EXPECT_FALSE(is_present(prev));
    // The restored version finds a trial of another version, and drops it.
    EXPECT_EQ(state(), (ota::State{trial(1), {"engine:1.0.0"}}));
    EXPECT_EQ(stderr_capture.text(), "ota: cannot add app:0.2.0 to the bad list: " + UNWRITABLE +
                                         "\nota: cannot drop the trial of 0.2.0: " + UNWRITABLE +
                                         "\nota: rolled back 0.2.0 -> 0.1.5 (the app could not start)\n");
    EXPECT_EQ(test_support::wait_for_file_text(calls, "\n", 10s), "--after-update\n");
}

TEST_F(TrialFiles, ARollbackWithoutAPreviousVersionStillEndsTheTrial) {
    swapped(1);
    // Replaces the bad list, so the check below can show that it is left as it was.
    ASSERT_TRUE(ota::write_ota_state(data, {trial(1), {"app:0.2.0"}}));
    fs::remove(prev);
    StderrCapture stderr_capture;
    ota::roll_back_trial(data, "the previous start crashed");

    EXPECT_EQ(version_of(live), "0.2.0");
    EXPECT_EQ(state(), (ota::State{std::nullopt, {"app:0.2.0"}}));
    // Without prev, live stays at 0.2.0 and the message gives prev's path and the reason.
    EXPECT_EQ(stderr_capture.text(), "ota: rollback of 0.2.0 failed: nothing to roll back to at " + prev.string() +
                                         " (the previous start crashed)\n");
}

// With no record at all, no file is moved, no state file is created and nothing is logged.
TEST_F(TrialFiles, ARollbackWithoutATrialChangesNothing) {
    write_app(live, {.version = "0.2.0"});
    write_app(prev, {.version = "0.1.5"});
    StderrCapture stderr_capture;
    ota::roll_back_trial(data, "the app could not start");
    EXPECT_EQ(version_of(live), "0.2.0");
    EXPECT_TRUE(is_present(prev));
    EXPECT_FALSE(is_present(data / "ota-state.json"));
    EXPECT_EQ(stderr_capture.text(), "");
}

// An engine stand-in that answers /health with the given status.
test_support::LoopbackServer health_server(std::uint16_t status) {
    // Answers every request with the status and an empty body, whatever its path.
    return test_support::LoopbackServer(
        [status](const test_support::Request&) { return test_support::Reply::http(status, ""); });
}

// The port callback runs before each probe, and the first 200 ends probing, so only 2 of the 10
// probes are used. Confirmation then removes prev and bad, drops the trial and clears the armed
// flag.
TEST_F(TrialFiles, AHealthyEngineConfirmsTheTrialOnThePortOfTheMoment) {
    swapped(1);
    write_app(bad, {.version = "0.2.0"});
    update_store::TRIAL_ARMED.store(true);
    const auto engine = health_server(200);
    // A port on which connections are refused, standing in for an engine that has gone.
    const test_support::ClosedPort refusing;
    const std::uint16_t closed = refusing.port();
    std::vector<std::uint16_t> probed;
    // The first probe finds no engine; the window got a new one by the second.
    const auto port = [&] {
        probed.push_back(probed.empty() ? closed : engine.port());
        return probed.back();
    };
    StderrCapture stderr_capture;
    ota::confirm_trial_boot(data, port, {.probes = 10, .interval = 10ms});

    EXPECT_EQ(probed, (std::vector<std::uint16_t>{closed, engine.port()}));
    EXPECT_FALSE(update_store::TRIAL_ARMED.load());
    EXPECT_EQ(state(), (ota::State{std::nullopt, {"engine:1.0.0"}}));
    EXPECT_EQ(version_of(live), "0.2.0");
    EXPECT_FALSE(is_present(prev));
    EXPECT_FALSE(is_present(bad));
    EXPECT_EQ(stderr_capture.text(), "ota: 0.2.0 confirmed; " + prev.string() + " removed\n");
}

// Every one of the 3 probes gets a 503 and sends one request; when the probes run out, nothing
// changes.
TEST_F(TrialFiles, AnEngineThatNeverAnswersHealthyLeavesTheTrialArmed) {
    swapped(1);
    update_store::TRIAL_ARMED.store(true);
    const auto engine = health_server(503);
    ota::confirm_trial_boot(data, [&] { return engine.port(); }, {.probes = 3, .interval = 10ms});
    EXPECT_EQ(engine.requests().size(), 3u);
    EXPECT_TRUE(update_store::TRIAL_ARMED.load());
    EXPECT_EQ(state(), (ota::State{trial(1), {"engine:1.0.0"}}));
    EXPECT_TRUE(is_present(prev));
}

TEST_F(TrialFiles, AConfirmationThatCannotDropTheRecordKeepsThePreviousVersion) {
    swapped(1);
    update_store::TRIAL_ARMED.store(true);
    make_state_unwritable();
    StderrCapture stderr_capture;
    ota::confirm_trial(data);

    // The armed flag is cleared even though the record could not be dropped.
    EXPECT_FALSE(update_store::TRIAL_ARMED.load());
    // The next start sees the record and needs "prev" to roll back.
    EXPECT_EQ(state(), (ota::State{trial(1), {"engine:1.0.0"}}));
    EXPECT_EQ(version_of(prev), "0.1.5");
    EXPECT_EQ(stderr_capture.text(), "ota: 0.2.0 confirmed; " + prev.string() + " kept: " + UNWRITABLE + "\n");
}

TEST_F(TrialFiles, AConfirmationAfterTheTrialWasClearedChangesNothing) {
    swapped(1);
    // The fixture reset TRIAL_ARMED, so nothing is done, even though the record is on disk.
    ota::confirm_trial(data);
    EXPECT_EQ(state(), (ota::State{trial(1), {"engine:1.0.0"}}));
    EXPECT_TRUE(is_present(prev));
}

// The process-wide parts run in a child process: the trial's data folder is
// set once per process, and a rollback ends it.
class TrialProcess : public TrialFiles {
protected:
    // Runs only inside EXPECT_EXIT children, since TRIAL_DATA_DIR is set once per process.
    void arm() const {
        update_store::TRIAL_DATA_DIR.set(data);
        update_store::TRIAL_ARMED.store(true);
        ota::install_trial_panic_hook();
    }
};

TEST_F(TrialProcess, RollbackAppLayerEndsTheProcessWithCodeOne) {
    swapped(1);
    // A successful rollback logs and then exits with code 1.
    EXPECT_EXIT(ota::rollback_app_layer(data, "forced by TOVRA_OTA_FAIL_TRIAL"), testing::ExitedWithCode(1),
                "^ota: rolled back 0.2.0 -> 0.1.5 \\(forced by TOVRA_OTA_FAIL_TRIAL\\)\n$");
    // These checks run in the parent and see what the child changed on disk.
    EXPECT_EQ(version_of(live), "0.1.5");
    EXPECT_EQ(state(), (ota::State{std::nullopt, {"engine:1.0.0", "app:0.2.0"}}));
}

// The panic is printed first with the thread's name and location; the hook then rolls back with
// "panic: " plus that text and exits 1. The main thread only pauses, so the hook is the only thing
// that ends the process.
TEST_F(TrialProcess, APanicOnAWorkerThreadIsReportedThenRolledBack) {
    swapped(1);
    EXPECT_EXIT(
        {
            arm();
            runtime::spawn_detached_thread("worker", [] { runtime::panic("the engine list broke"); });
            for (;;) ::pause();
        },
        testing::ExitedWithCode(1),
        "^thread 'worker' panicked at tests/ota/trial_test.cpp:[0-9]+:[0-9]+:\nthe engine list broke\n"
        "ota: rolled back 0.2.0 -> 0.1.5 \\(panic: panicked at tests/ota/trial_test.cpp:[0-9]+:[0-9]+:\n"
        "the engine list broke\\)\n$");
    EXPECT_EQ(version_of(live), "0.1.5");
    EXPECT_EQ(state(), (ota::State{std::nullopt, {"engine:1.0.0", "app:0.2.0"}}));
}

// The confirmation clears the armed flag, so the later panic is only printed; the child exits 0
// itself and the confirmed state stays on disk.
TEST_F(TrialProcess, APanicAfterTheConfirmationIsOnlyReported) {
    swapped(1);
    // The server starts inside the child: forking beside its thread can
    // leave the child waiting on a lock that thread held.
    EXPECT_EXIT(
        {
            const auto engine = health_server(200);
            arm();
            ota::confirm_trial_boot(data, [&] { return engine.port(); }, {.probes = 1, .interval = 1ms});
            (void)runtime::spawn_thread("worker", [] { runtime::panic("late"); }).join();
            runtime::exit_process(0);
        },
        testing::ExitedWithCode(0), "^ota: 0.2.0 confirmed; .*\nthread 'worker' panicked at .*\nlate\n$");
    EXPECT_EQ(version_of(live), "0.2.0");
    EXPECT_EQ(state(), (ota::State{std::nullopt, {"engine:1.0.0"}}));
}

// With thread starts made to fail, the error holds the system's message, and the exit code 0 shows
// that the failure does not end the process.
TEST_F(TrialProcess, AConfirmationThatCannotStartGivesTheReason) {
    EXPECT_EXIT(
        {
            arm();
            const test_support::ThreadStartFailure no_threads;
            const runtime::Result<void> started =
                ota::start_trial_confirmation(std::make_shared<std::atomic<std::uint16_t>>(1));
            std::fputs(started ? "started" : started.error().c_str(), stderr);
            runtime::exit_process(0);
        },
        testing::ExitedWithCode(0), "^Resource temporarily unavailable$");
}

TEST_F(TrialProcess, AFailedStartRollsBackOnlyAnArmedTrial) {
    swapped(1);
    // Outside a child the fixture has cleared the armed flag, so this does nothing; once armed,
    // the same call rolls back and exits 1.
    ota::roll_back_failed_start();  // no trial in this process
    EXPECT_EQ(version_of(live), "0.2.0");
    EXPECT_EXIT(
        {
            arm();
            ota::roll_back_failed_start();
        },
        testing::ExitedWithCode(1), "^ota: rolled back 0.2.0 -> 0.1.5 \\(the app could not start\\)\n$");
    EXPECT_EQ(version_of(live), "0.1.5");
}

}  // namespace
