/*
 * Tests how the shell stops an engine process: stop_child closes the child's stdin, waits up to
 * the stop grace for it to exit, kills it only after that grace, and reaps it so exit_status is
 * set. The EngineStop fixture starts the dev engine through ensure_engine and takes the process
 * out of the handle, so each test owns the child directly. The dev engine logs what it saw to
 * dev-engine-events.log, which the tests read to confirm that stdin was closed. One test reruns
 * this binary in its own PID namespace to check that a failed start ends the test before any
 * signal is sent.
 */
#include "engine/handle.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "engine/supervisor.hpp"
#include "engine/watchdog.hpp"
#include "engine_test_support.hpp"
#include "http/client.hpp"
#include "support/process_signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace {

using engine::EngineProcess;
using engine_test::QUICK_GRACE;
using std::chrono::steady_clock;

class EngineStop : public ::testing::Test {
protected:
    // Starts the dev engine and takes its process out of the handle; a start
    // that fails stops the test, so no step goes on with an empty process.
    void start(const std::string& knobs = "{}", engine::SpawnTiming timing = engine_test::quick_timing()) {
        // The knobs file is written before ensure_engine so it is there when the dev engine
        // starts, for example telling it to ignore stdin.
        engine_test::write_knobs(data_.path(), knobs);
        auto handle = engine::ensure_engine(data_.path(), resources_, timing);
        ASSERT_TRUE(handle) << handle.error();
        port_ = handle->port();
        // After take_process the handle no longer owns the child, so dropping the handle when
        // start returns leaves the engine running, and is_spawned then reads false.
        process_ = handle->take_process();
        ASSERT_TRUE(process_);
        EXPECT_FALSE(handle->is_spawned());
    }

    // A stop grace no stop that returns at once comes near.
    static engine::SpawnTiming long_grace() {
        engine::SpawnTiming timing;
        // With WAIT_LIMIT as the grace, a stop measured below WAIT_LIMIT proves stop_child did not
        // sit out the grace; 5 ms is how often it polls.
        timing.stop = {engine_test::WAIT_LIMIT, std::chrono::milliseconds(5)};
        return timing;
    }

    // The events the dev engine logged in the data folder; a normal stop leaves exactly one "stdin
    // closed" line.
    std::string events() { return test_support::read_file(data_ / "dev-engine-events.log"); }

    test_support::TempDir data_;
    std::filesystem::path resources_ = engine_test::DEV_RESOURCES;
    std::optional<EngineProcess> process_;
    std::uint16_t port_ = 0;
};

TEST_F(EngineStop, ClosesStdinAndReapsAnEngineThatExitsWithoutKillingIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    EngineProcess& process = *process_;
    EXPECT_FALSE(process.exit_status());
    const auto before = steady_clock::now();
    engine::stop_child(process);
    // An engine that exits once stdin closes lets the stop return before QUICK_GRACE with exit
    // status 0 and no kill.
    EXPECT_LT(steady_clock::now() - before, QUICK_GRACE);
    ASSERT_TRUE(process.exit_status());
    EXPECT_EQ(process.exit_status()->describe(), "exit status: 0");
    EXPECT_EQ(events(), "stdin closed\n");
}

TEST_F(EngineStop, KillsAnEngineThatIgnoresStdinAfterTheGrace) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"ignoreStdin": true})"));
    EngineProcess& process = *process_;
    const auto before = steady_clock::now();
    engine::stop_child(process);
    // With stdin ignored the engine outlives the grace, so the stop takes at least QUICK_GRACE,
    // ends in SIGKILL (signal 9), and leaves no process with that pid.
    EXPECT_GE(steady_clock::now() - before, QUICK_GRACE);
    ASSERT_TRUE(process.exit_status());
    EXPECT_EQ(process.exit_status()->describe(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(events(), "stdin closed\n");
    EXPECT_FALSE(test_support::process_exists(process.pid()));
}

TEST_F(EngineStop, DroppingASpawnedHandleStopsItsEngine) {
    pid_t pid = -1;
    {
        auto handle = engine::ensure_engine(data_.path(), resources_, engine_test::quick_timing());
        ASSERT_TRUE(handle) << handle.error();
        // This handle keeps its process, so leaving the scope stops the engine through the handle
        // itself; the pid is copied out because the handle is gone by the checks below.
        pid = std::get<engine::EngineHandle::Spawned>(handle->value).process.pid();
    }
    EXPECT_EQ(events(), "stdin closed\n");
    EXPECT_FALSE(test_support::process_exists(pid));
}

TEST_F(EngineStop, AHandleTellsWhetherItsEngineHasEnded) {
    auto handle = engine::ensure_engine(data_.path(), engine_test::DEV_RESOURCES, engine_test::quick_timing());
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_FALSE(handle->has_ended());
    // has_ended looks at the process the handle still owns; once take_process has emptied it, the
    // handle reports false even though the engine has ended.
    engine::stop_child(std::get<engine::EngineHandle::Spawned>(handle->value).process);
    EXPECT_TRUE(handle->has_ended());
    // A reused handle cannot tell.
    (void)handle->take_process();
    EXPECT_FALSE(handle->has_ended());
}

TEST_F(EngineStop, StoppingAnEngineThatAlreadyCrashedReturnsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start("{}", long_grace()));
    EngineProcess& process = *process_;
    // Killing the engine outside stop_child and waiting for its exit status models a crash; with
    // the long grace, a stop that waited would take the whole WAIT_LIMIT.
    ASSERT_TRUE(test_support::signal_own_process(process.pid(), SIGKILL));
    ASSERT_TRUE(test_support::wait_until([&] { return process.exit_status().has_value(); }, engine_test::WAIT_LIMIT));
    const auto before = steady_clock::now();
    engine::stop_child(process);
    EXPECT_LT(steady_clock::now() - before, engine_test::WAIT_LIMIT);
    EXPECT_EQ(process.exit_status()->describe(), "signal: 9 (SIGKILL)");
    engine::stop_child(process);  // again: nothing left to do
}

TEST_F(EngineStop, AMovedFromProcessHasNothingToStop) {
    ASSERT_NO_FATAL_FAILURE(start("{}", long_grace()));
    // The move leaves *process_ without a child, so stopping it must return at once and leave the
    // engine, now owned by moved, healthy and running.
    EngineProcess moved = std::move(*process_);
    const auto before = steady_clock::now();
    engine::stop_child(*process_);
    EXPECT_LT(steady_clock::now() - before, engine_test::WAIT_LIMIT);
    EXPECT_TRUE(http::engine_healthy(port_));
    EXPECT_FALSE(moved.exit_status());
}

// What a run of the fixture above does when the engine cannot start: the
// start stops the test, and the steps that signal the engine never run.
// Only run from the test below, in a PID namespace of its own.
class EngineStopWithoutEngine : public EngineStop {};

TEST_F(EngineStopWithoutEngine, DISABLED_StartFails) {
    // A resources folder that does not exist makes ensure_engine fail, so the assertion in start
    // returns from start and ASSERT_NO_FATAL_FAILURE returns from the test before ADD_FAILURE or
    // the signal.
    resources_ = data_.path() / "no-engine-here";
    ASSERT_NO_FATAL_FAILURE(start("{}", long_grace()));
    ADD_FAILURE() << "went on past a failed start";
    (void)test_support::signal_own_process(process_->pid(), SIGKILL);
}

TEST(EngineStopFixture, AnEngineThatCannotStartFailsItsTestAndSignalsNothing) {
    // The child run repeats this executable with only the disabled test selected, inside a
    // separate PID namespace, and reports its exit code, its output and whether its bystander
    // process is still alive.
    const auto run = test_support::run_in_pid_namespace({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                                         "--gtest_filter=EngineStopWithoutEngine.DISABLED_StartFails"});
    // Where a PID namespace cannot be made, the run returns an error and the test is skipped
    // instead of failed.
    if (!run) GTEST_SKIP() << run.error();
    EXPECT_NE(run->exit_code, 0) << run->output;
    EXPECT_NE(run->output.find("[  FAILED  ] EngineStopWithoutEngine.DISABLED_StartFails"), std::string::npos)
        << run->output;
    EXPECT_EQ(run->output.find("went on past a failed start"), std::string::npos) << run->output;
    EXPECT_TRUE(run->bystander_alive) << run->output;
}

}  // namespace

namespace {

// Tests shorten every limit; what the shell itself runs with are the defaults.
TEST(EngineTiming, TheDefaultsAreTheRealLimits) {
    using namespace std::chrono_literals;
    // Default-constructed timing structs hold a 3 s stop grace polled every 25 ms and an empty
    // ready_wait; the ensure and update starts name 30 s and 20 s in their timeout messages.
    const engine::StopTiming stop;
    EXPECT_EQ(stop.grace, 3s);
    EXPECT_EQ(stop.poll, 25ms);
    const engine::SpawnTiming spawn;
    EXPECT_FALSE(spawn.ready_wait);
    EXPECT_EQ(spawn.stop.grace, 3s);
    EXPECT_EQ(spawn.last_output, 100ms);
    EXPECT_EQ(engine::ENSURE_READY_SECONDS, 30);
    EXPECT_EQ(engine::UPDATE_READY_SECONDS, 20);
    const engine::WatchdogTiming watchdog;
    EXPECT_EQ(watchdog.interval, 2s);
    EXPECT_EQ(watchdog.spawn.stop.grace, 3s);
}

}  // namespace
