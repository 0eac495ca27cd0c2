#include "engine/handle.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "engine/supervisor.hpp"
#include "engine/watchdog.hpp"
#include "engine_test_support.hpp"
#include "http/client.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace {

using engine::EngineProcess;
using engine_test::QUICK_GRACE;
using std::chrono::steady_clock;

class EngineStop : public ::testing::Test {
protected:
    // Starts the dev engine and takes its process out of the handle.
    EngineProcess start(const std::string& knobs = "{}") {
        engine_test::write_knobs(data_.path(), knobs);
        auto handle = engine::ensure_engine(data_.path(), engine_test::DEV_RESOURCES, engine_test::quick_timing());
        EXPECT_TRUE(handle) << handle.error();
        port_ = handle->port();
        std::optional<EngineProcess> process = handle->take_process();
        EXPECT_TRUE(process);
        EXPECT_FALSE(handle->is_spawned());
        return std::move(*process);
    }

    std::string events() { return test_support::read_file(data_ / "dev-engine-events.log"); }

    test_support::TempDir data_;
    std::uint16_t port_ = 0;
};

TEST_F(EngineStop, ClosesStdinAndReapsAnEngineThatExitsWithoutKillingIt) {
    EngineProcess process = start();
    EXPECT_FALSE(process.exit_status());
    const auto before = steady_clock::now();
    engine::stop_child(process);
    EXPECT_LT(steady_clock::now() - before, QUICK_GRACE);
    ASSERT_TRUE(process.exit_status());
    EXPECT_EQ(process.exit_status()->describe(), "exit status: 0");
    EXPECT_EQ(events(), "stdin closed\n");
}

TEST_F(EngineStop, KillsAnEngineThatIgnoresStdinAfterTheGrace) {
    EngineProcess process = start(R"({"ignoreStdin": true})");
    const auto before = steady_clock::now();
    engine::stop_child(process);
    EXPECT_GE(steady_clock::now() - before, QUICK_GRACE);
    ASSERT_TRUE(process.exit_status());
    EXPECT_EQ(process.exit_status()->describe(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(events(), "stdin closed\n");
    EXPECT_FALSE(engine_test::process_exists(process.pid()));
}

TEST_F(EngineStop, DroppingASpawnedHandleStopsItsEngine) {
    pid_t pid = -1;
    {
        auto handle = engine::ensure_engine(data_.path(), engine_test::DEV_RESOURCES, engine_test::quick_timing());
        ASSERT_TRUE(handle) << handle.error();
        pid = std::get<engine::EngineHandle::Spawned>(handle->value).process.pid();
    }
    EXPECT_EQ(events(), "stdin closed\n");
    EXPECT_FALSE(engine_test::process_exists(pid));
}

TEST_F(EngineStop, AHandleTellsWhetherItsEngineHasEnded) {
    auto handle = engine::ensure_engine(data_.path(), engine_test::DEV_RESOURCES, engine_test::quick_timing());
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_FALSE(handle->has_ended());
    engine::stop_child(std::get<engine::EngineHandle::Spawned>(handle->value).process);
    EXPECT_TRUE(handle->has_ended());
    // A reused handle cannot tell.
    (void)handle->take_process();
    EXPECT_FALSE(handle->has_ended());
}

TEST_F(EngineStop, StoppingAnEngineThatAlreadyCrashedReturnsAtOnce) {
    EngineProcess process = start();
    ASSERT_EQ(::kill(process.pid(), SIGKILL), 0);
    ASSERT_TRUE(test_support::wait_until([&] { return process.exit_status().has_value(); }, engine_test::WAIT_LIMIT));
    const auto before = steady_clock::now();
    engine::stop_child(process);
    EXPECT_LT(steady_clock::now() - before, std::chrono::milliseconds(20));
    EXPECT_EQ(process.exit_status()->describe(), "signal: 9 (SIGKILL)");
    engine::stop_child(process);  // again: nothing left to do
}

TEST_F(EngineStop, AMovedFromProcessHasNothingToStop) {
    EngineProcess process = start();
    EngineProcess moved = std::move(process);
    const auto before = steady_clock::now();
    engine::stop_child(process);
    EXPECT_LT(steady_clock::now() - before, std::chrono::milliseconds(20));
    EXPECT_TRUE(http::engine_healthy(port_));
    EXPECT_FALSE(moved.exit_status());
}

}  // namespace

namespace {

// Tests shorten every limit; what the shell itself runs with are the defaults.
TEST(EngineTiming, TheDefaultsAreTheRealLimits) {
    using namespace std::chrono_literals;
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
