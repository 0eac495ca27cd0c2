/*
 * Tests ensure_engine, with_engine_lock and spawn_engine, which find or start the engine for a
 * data folder. ensure_engine reuses the engine saved in settings.json when its port reports
 * healthy. Otherwise it starts a new engine, on the saved port when that port is usable and on a
 * new one when it is not, and it keeps the saved token either way. Settings are written only after
 * the ready line, each failure comes back as user-facing text, and an engine that fails after it
 * was spawned is stopped before the call returns. Each test gets a fresh data folder, and the dev
 * engine records its environment and events there for the tests to read.
 */
#include "engine/supervisor.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "config/settings.hpp"
#include "engine_test_support.hpp"
#include "http/client.hpp"
#include "render_shell/shell_env.hpp"
#include "runtime/threads.hpp"
#include "support/loopback_server.hpp"
#include "support/main_loop_probe.hpp"
#include "support/peak_memory.hpp"
#include "support/process_signals.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using engine::EngineHandle;
using engine_test::DEV_RESOURCES;
using engine_test::quick_timing;
using test_support::TempDir;

// A token of 64 characters, the length a newly made token has, saved by tests to check that it is
// carried over.
const std::string SAVED_TOKEN(64, 'a');

class Supervisor : public ::testing::Test {
protected:
    runtime::Result<EngineHandle> ensure() {
        return engine::ensure_engine(data_.path(), DEV_RESOURCES, quick_timing());
    }

    // Writes settings.json as an earlier run would have left it, with this port and SAVED_TOKEN.
    void save(std::uint16_t port) { ASSERT_TRUE(config::write_engine_settings(data_.path(), port, SAVED_TOKEN)); }

    // The dev engine's stdin closed and its process is gone.
    void expect_engine_stopped(pid_t pid) {
        EXPECT_EQ(test_support::read_file(data_ / "dev-engine-events.log"), "stdin closed\n");
        EXPECT_FALSE(test_support::process_exists(pid));
    }

    TempDir data_;
};

TEST_F(Supervisor, StartsAnEngineAndRecordsItsPortAndNewToken) {
    auto handle = ensure();
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_TRUE(handle->is_spawned());
    EXPECT_EQ(handle->token().size(), 64u);
    EXPECT_TRUE(http::engine_healthy(handle->port()));
    const auto saved = config::read_engine_settings(data_.path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->port, handle->port());
    EXPECT_EQ(saved->token, handle->token());
    // engine_env reads the environment the dev engine recorded, so this proves the saved port is
    // the one the engine was started with.
    EXPECT_EQ(engine_test::engine_env(data_.path())["PORT"], std::to_string(handle->port()));
}

TEST_F(Supervisor, ReusesAHealthySavedEngineAndLeavesItRunning) {
    auto first = ensure();
    ASSERT_TRUE(first) << first.error();
    // The settings are read before the second call so that the comparison below proves reuse
    // writes nothing; dropping second at the end of the scope must leave the first engine healthy,
    // since second did not spawn it.
    const std::string settings = test_support::read_file(data_ / "settings.json");
    {
        auto second = ensure();
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->is_spawned());
        EXPECT_EQ(second->port(), first->port());
        EXPECT_EQ(second->token(), first->token());
    }
    EXPECT_TRUE(http::engine_healthy(first->port()));
    EXPECT_EQ(test_support::read_file(data_ / "settings.json"), settings);
}

TEST_F(Supervisor, ReusesAHealthyEngineWhoseTokenItCannotCheck) {
    // This server answers 200 to any request, so it passes the health check without knowing the
    // token; ensure_engine still reuses it and hands back the saved token.
    test_support::LoopbackServer other([](const auto&) { return test_support::Reply::http(200, "ok"); });
    save(other.port());
    auto handle = ensure();
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_FALSE(handle->is_spawned());
    EXPECT_EQ(handle->port(), other.port());
    EXPECT_EQ(handle->token(), SAVED_TOKEN);
}

TEST_F(Supervisor, StartsOnTheSavedPortWithTheSavedToken) {
    // ClosedPort yields a port with nothing listening, so the saved port is free and the new
    // engine must start on it instead of picking another.
    const test_support::ClosedPort free;
    const std::uint16_t port = free.port();
    save(port);
    auto handle = ensure();
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_TRUE(handle->is_spawned());
    EXPECT_EQ(handle->port(), port);
    EXPECT_EQ(handle->token(), SAVED_TOKEN);
    EXPECT_EQ(engine_test::engine_env(data_.path())["TOVRA_MCP_TOKEN"], SAVED_TOKEN);
}

TEST_F(Supervisor, ReplacesAPrivilegedOrBusySavedPortAndKeepsTheToken) {
    test_support::LoopbackServer unhealthy([](const auto&) { return test_support::Reply::http(503, "busy"); });
    // Ports 1 and 1023 are below 1024, and the server answering 503 is not healthy enough to
    // reuse; in every case a new port is picked, the saved token is kept, and settings.json
    // records the new port.
    for (const std::uint16_t saved_port : {std::uint16_t{1}, std::uint16_t{1023}, unhealthy.port()}) {
        SCOPED_TRACE(saved_port);
        save(saved_port);
        auto handle = ensure();
        ASSERT_TRUE(handle) << handle.error();
        EXPECT_TRUE(handle->is_spawned());
        EXPECT_NE(handle->port(), saved_port);
        EXPECT_EQ(handle->token(), SAVED_TOKEN);
        EXPECT_EQ(config::read_engine_settings(data_.path())->port, handle->port());
    }
}

TEST_F(Supervisor, ReportsAnEngineThatStopsWhileStarting) {
    // The knob makes the dev engine print two lines and exit with code 3 before any ready line.
    engine_test::write_knobs(data_.path(), R"({"exitEarly": {"code": 3, "output": "first\nno port for you\n"}})");
    auto handle = ensure();
    ASSERT_FALSE(handle);
    // The same lines arrive on stdout and stderr, in an order nobody fixes.
    const std::string prefix = "The Tovra engine stopped while starting (exit status: 3).\n\n";
    ASSERT_TRUE(handle.error().starts_with(prefix)) << handle.error();
    std::string tail = handle.error().substr(prefix.size());
    std::vector<std::string> lines;
    // Splits the tail at newlines, clamping npos to the end: "a\nb" finds 1 and takes "a", then
    // finds npos, clamps to 3 and takes "b".
    for (std::size_t start = 0; start <= tail.size();) {
        const std::size_t end = std::min(tail.find('\n', start), tail.size());
        lines.push_back(tail.substr(start, end - start));
        start = end + 1;
    }
    // Sorting makes the check independent of interleaving; each line appears twice, once from each
    // stream.
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "first", "no port for you", "no port for you"}));
    EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

TEST_F(Supervisor, NamesTheSignalThatEndedAStartingEngine) {
    const fs::path exe = data_ / "terminated-engine";
    // A script that prints one line and sends SIGTERM to itself; with_engine_lock is used because
    // it takes the executable path directly.
    test_support::write_file(exe, "#!/bin/sh\necho going down\nkill -TERM $$\n");
    ::chmod(exe.c_str(), 0755);
    auto handle = engine::with_engine_lock(data_.path(), DEV_RESOURCES, {exe, DEV_RESOURCES / "web"}, quick_timing());
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), "The Tovra engine stopped while starting (signal: 15 (SIGTERM)).\n\ngoing down");
}

TEST_F(Supervisor, StopsAnEngineThatNeverGetsReady) {
    engine_test::write_knobs(data_.path(), R"({"skipReady": true})");
    engine::SpawnTiming timing = quick_timing();
    // 300 ms replaces the ready wait so the test ends quickly, yet each message still names its
    // own path's limit, 30 s for ensure_engine and 20 s for with_engine_lock; the empty text after
    // the blank line shows the engine printed nothing.
    timing.ready_wait = std::chrono::milliseconds(300);
    struct Case {
        std::function<runtime::Result<EngineHandle>()> start;
        std::string text;
    };
    const update_store::EnginePaths paths{DEV_RESOURCES / "tovra-engine", DEV_RESOURCES / "web"};
    const std::vector<Case> cases = {
        {[&] { return engine::ensure_engine(data_.path(), DEV_RESOURCES, timing); },
         "The Tovra engine did not start within 30 s.\n\n"},
        {[&] { return engine::with_engine_lock(data_.path(), DEV_RESOURCES, paths, timing); },
         "The Tovra engine did not start within 20 s.\n\n"},
    };
    for (const auto& c : cases) {
        // Both files are removed before each case so that the pid and events read below come only
        // from this case's engine.
        fs::remove(data_ / "dev-engine-env.json");
        fs::remove(data_ / "dev-engine-events.log");
        auto handle = c.start();
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error(), c.text);
        // The pid comes from the recorded environment, since the failed call returns no handle to
        // take it from.
        expect_engine_stopped(engine_test::engine_env(data_.path())["pid"].get<pid_t>());
        EXPECT_FALSE(fs::exists(data_ / "settings.json"));
    }
}

TEST_F(Supervisor, ReportsAMissingEngineExecutable) {
    TempDir resources;
    fs::create_directory(resources / "folder");
    // The executable is absent in three ways, as no file, as a folder and as a symlink to nothing,
    // and each gives the same message.
    fs::create_symlink(resources / "gone", resources / "dangling");
    for (const fs::path& exe : {resources / "missing", resources / "folder", resources / "dangling"}) {
        auto handle = engine::with_engine_lock(data_.path(), resources.path(), {exe, resources / "web"});
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error(), "The Tovra engine is missing: " + exe.string() + " was not found.");
    }
    // ensure_engine looks for tovra-engine inside the resources folder, so that is the path it
    // reports.
    auto handle = engine::ensure_engine(data_.path(), resources.path());
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(),
              "The Tovra engine is missing: " + (resources / "tovra-engine").string() + " was not found.");
}

TEST_F(Supervisor, ReportsAnEngineThatCannotBeStarted) {
    const fs::path exe = data_ / "not-executable";
    test_support::write_file(exe, "#!/bin/sh\n");
    ::chmod(exe.c_str(), 0644);
    // Mode 0644 has no execute bit, so starting the file fails with the system's Permission denied
    // text.
    auto handle = engine::with_engine_lock(data_.path(), DEV_RESOURCES, {exe, DEV_RESOURCES / "web"});
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), "Cannot start " + exe.string() + ": Permission denied");
}

TEST_F(Supervisor, ReportsFoldersAndLocksItCannotMake) {
    // A plain file named file makes file/data impossible to create, so the call fails with Not a
    // directory.
    test_support::write_file(data_ / "file", "");
    const fs::path under_file = data_ / "file" / "data";
    auto ensured = engine::ensure_engine(under_file, DEV_RESOURCES);
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error(), "Cannot create " + under_file.string() + ": Not a directory");

    const update_store::EnginePaths paths{DEV_RESOURCES / "tovra-engine", DEV_RESOURCES / "web"};
    // with_engine_lock does not create the data folder, so opening engine.lock in a folder that is
    // not there fails.
    auto locked = engine::with_engine_lock(data_ / "missing", DEV_RESOURCES, paths);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Cannot open the engine lock: No such file or directory");

    // spawn_engine takes the saved settings (none here) and the ready limit in seconds, and it too
    // fails on creating the data folder.
    auto spawned = engine::spawn_engine(under_file, DEV_RESOURCES, paths, std::nullopt, 30);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error(), "Cannot create " + under_file.string() + ": Not a directory");
}

TEST_F(Supervisor, WritesSettingsOnlyAfterTheReadyLine) {
    engine_test::write_knobs(data_.path(), R"({"readyDelayMs": 600})");
    // ensure runs on another thread; engine_env returns once the engine has recorded its
    // environment, which is still inside the 600 ms ready delay, so settings.json must not exist
    // yet.
    auto starting = runtime::spawn_thread("ensure", [this] { return ensure(); });
    engine_test::engine_env(data_.path());  // the engine runs but has not announced its port yet
    EXPECT_FALSE(fs::exists(data_ / "settings.json"));
    auto handle = *starting.join();
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(config::read_engine_settings(data_.path())->token, handle->token());
}

TEST_F(Supervisor, StopsTheEngineWhenSettingsCannotBeWritten) {
    // A folder at settings.json makes the settings write fail after the engine is ready; the
    // engine must then be stopped, not left running without settings.
    fs::create_directories(data_ / "settings.json" / "in-the-way");
    auto handle = ensure();
    ASSERT_FALSE(handle);
    EXPECT_TRUE(handle.error().starts_with("Cannot write settings.json: ")) << handle.error();
    expect_engine_stopped(engine_test::engine_env(data_.path())["pid"].get<pid_t>());
}

// Both wait for engine.lock and the engine's start; the window would stop
// meanwhile. They refuse before they take the lock.
TEST_F(Supervisor, RefusesToWaitOnTheThreadThatRunsTheMainLoop) {
    const update_store::EnginePaths paths{DEV_RESOURCES / "tovra-engine", DEV_RESOURCES / "web"};
    const std::function<void()> starts[] = {
        [this] { (void)ensure(); },
        [&] { (void)engine::with_engine_lock(data_.path(), DEV_RESOURCES, paths, quick_timing()); },
    };
    for (const auto& start : starts) {
        // panic_on_main_loop runs the call on the main-loop thread and returns the panic report,
        // which must come from the supervisor, and engine.lock must not exist afterwards.
        const std::string report = test_support::panic_on_main_loop(start);
        EXPECT_NE(report.find(" panicked at src/engine/supervisor.cpp:"), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(data_ / "engine.lock"));
    }
}

TEST_F(Supervisor, TwoThreadsNeedingAnEngineStartOnlyOne) {
    engine_test::write_knobs(data_.path(), R"({"readyDelayMs": 300})");
    // Both threads call ensure within the 300 ms ready delay; one spawns the engine and the other
    // reuses it, so exactly one handle is spawned and both share a port and a token.
    std::array handles{runtime::spawn_thread("first", [this] { return ensure(); }),
                       runtime::spawn_thread("second", [this] { return ensure(); })};
    std::vector<EngineHandle> results;
    for (auto& thread : handles) {
        auto handle = *thread.join();
        ASSERT_TRUE(handle) << handle.error();
        results.push_back(std::move(*handle));
    }
    EXPECT_NE(results[0].is_spawned(), results[1].is_spawned());
    EXPECT_EQ(results[0].port(), results[1].port());
    EXPECT_EQ(results[0].token(), results[1].token());
}

TEST_F(Supervisor, ToleratesInvalidUtf8BeforeTheReadyLine) {
    engine_test::write_knobs(data_.path(), R"({"invalidUtf8": true})");
    auto handle = ensure();
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_TRUE(http::engine_healthy(handle->port()));
}

// An engine that prints one line without end: the pumps keep reading it, so
// the engine goes on, and keep no more of it than a tail line holds.
TEST_F(Supervisor, ReadsAnEndlessOutputLineInBoundedMemory) {
    // 128 MiB of stderr on one line against a 32 MiB limit on memory growth shows that the pumps
    // keep only a capped line and not the flood.
    constexpr std::size_t FLOOD = std::size_t{128} << 20;
    engine_test::write_knobs(data_.path(), R"({"stderrFlood": )" + std::to_string(FLOOD) + "}");
    const test_support::PeakMemory memory;
    auto handle = ensure();
    ASSERT_TRUE(handle) << handle.error();
    // The dev engine logs this only after it has written the whole flood, which needs the pump to
    // keep reading.
    EXPECT_EQ(test_support::wait_for_file_text(data_ / "dev-engine-events.log", "stderr flood written",
                                               engine_test::WAIT_LIMIT),
              "stderr flood written\n");
    EXPECT_TRUE(http::engine_healthy(handle->port()));
    EXPECT_LT(memory.growth(), std::size_t{32} << 20);
}

TEST_F(Supervisor, GivesTheEngineAbsolutePathsAndItsEnvironment) {
    // The shell's SHELL_ENV entries and an inherited variable must reach the engine, while an
    // inherited TOVRA_PROFILE is replaced by desktop.
    render_shell::SHELL_ENV.set({{"TOVRA_RENDER_SHELL", "127.0.0.1:1"}, {"TOVRA_SHELL_OPS", "render"}});
    ::setenv("TOVRA_PROFILE", "inherited", 1);
    ::setenv("TOVRA_ENGINE_TEST_INHERITED", "yes", 1);
    // The paths passed in are relative, and the engine runs with the data folder as its working
    // directory, so the values the engine receives must be absolute.
    const fs::path relative_data = fs::relative(data_.path());
    const fs::path relative_resources = fs::relative(DEV_RESOURCES);
    auto handle = engine::ensure_engine(relative_data, relative_resources, quick_timing());
    ::unsetenv("TOVRA_PROFILE");
    ::unsetenv("TOVRA_ENGINE_TEST_INHERITED");
    ASSERT_TRUE(handle) << handle.error();

    const auto env = engine_test::engine_env(data_.path());
    const fs::path resources = fs::absolute(relative_resources);
    EXPECT_EQ(env["cwd"], fs::canonical(data_.path()).string());
    EXPECT_EQ(env["TOVRA_PROFILE"], "desktop");
    EXPECT_EQ(env["PORT"], std::to_string(handle->port()));
    EXPECT_EQ(env["TOVRA_DATA"], fs::absolute(relative_data).string());
    EXPECT_EQ(env["TOVRA_MCP_TOKEN"], handle->token());
    EXPECT_EQ(env["TOVRA_WEB_DIST"], (resources / "web").string());
    EXPECT_EQ(env["TOVRA_PATHKIT"], (resources / "pathkit.wasm").string());
    EXPECT_EQ(env["TOVRA_RESOURCES"], resources.string());
    EXPECT_EQ(env["TOVRA_APP_VERSION"], "0.1.5");
    // The engine is told the path of the running shell executable, which here is the test binary
    // itself.
    EXPECT_EQ(env["TOVRA_SHELL_EXE"], fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(env["TOVRA_RENDER_SHELL"], "127.0.0.1:1");
    EXPECT_EQ(env["TOVRA_SHELL_OPS"], "render");
    EXPECT_EQ(env["TOVRA_ENGINE_TEST_INHERITED"], "yes");
    EXPECT_TRUE(fs::path(env["TOVRA_DATA"].get<std::string>()).is_absolute());
}

}  // namespace
