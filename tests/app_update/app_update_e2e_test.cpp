// The shell replacing its own AppImage, with the real programs under the
// test's X display: a copy of the test build stands in for the AppImage, a
// second test build with a newer version is the release the update server
// stand-in publishes, and the dev engine answers the trial's health probes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ota/payload.hpp"
#include "ota/state.hpp"
#include "support/gui_env.hpp"
#include "support/manifest_signing.hpp"
#include "support/orphan_reaper.hpp"
#include "support/process_signals.hpp"
#include "support/run_program.hpp"
#include "support/update_server.hpp"
#include "support/updating_shell.hpp"
#include "support/wait_until.hpp"
#include "support/x_display.hpp"
#include "support/zstd_frames.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::BackgroundProgram;
using test_support::UpdatingShell;

constexpr auto START_LIMIT = 60s;  // WebKit's first start under a loaded test machine is slow
constexpr auto STEP_LIMIT = 30s;
// The trial's first health probe comes 30 s after its start.
constexpr auto CONFIRM_LIMIT = 90s;
// A critical release restarts once the page had 60 s to answer.
constexpr auto CRITICAL_LIMIT = 120s;
const manifest_signing::TestKey SHELL_KEY = manifest_signing::key_from_seed(manifest_signing::SHELL_PRIMARY_SEED);

const std::string READY = R"({"t":"ready","version":"0.2.0"})";
const std::string DOWNLOADING = R"({"t":"downloading","version":"0.2.0"})";

void copy_executable(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

bool has_line_ending_with(const std::vector<std::string>& lines, const std::string& text) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.ends_with(text); });
}

// An app release of 0.2.0 as the stand-in publishes it.
struct Release {
    std::string asset = "linux-appimage";
    bool critical = false;
    std::string bytes{};
    std::string url{};
    // A patch against the running file, when one is offered.
    std::string patch_url{};
    std::string patch_sha256{};
};

std::string manifest_text(const Release& release) {
    std::string patches = "[]";
    if (!release.patch_url.empty()) {
        patches = R"([{"from":"0.1.5","url":")" + release.patch_url + R"(","size":1234,"sha256":")" +
                  release.patch_sha256 + R"("}])";
    }
    return R"({"asset":")" + release.asset + R"(","version":"0.2.0","critical":)" +
           (release.critical ? "true" : "false") + R"(,"app":{"version":"0.2.0","url":")" + release.url +
           R"(","size":)" + std::to_string(release.bytes.size()) + R"(,"sha256":")" + ota::sha256_hex(release.bytes) +
           R"(","patches":)" + patches + "}}";
}

// A folder holding a copy of the 0.1.5 test build as the AppImage, and the
// stand-in. Copies of the shell that a restart or a rollback starts are the
// test's to find and stop.
class AppImageWorld {
public:
    AppImageWorld() { copy_executable(TOVRA_TEST_BINARY, live); }

    void use_appimage(const fs::path& app_file = {}) {
        env.set("APPIMAGE", (app_file.empty() ? live : app_file).string());
    }

    // Publishes the newer test build in full and, when asked, as a patch
    // against the running file.
    Release publish(Release release, bool with_patch = false) {
        release.bytes = test_support::read_file(TOVRA_TEST_NEXT_BINARY);
        release.url = server.url("/app/0.2.0");
        server.serve("/app/0.2.0", {.body = release.bytes});
        if (with_patch) {
            const std::string patch =
                test_support::zstd_compress(release.bytes, test_support::read_file(TOVRA_TEST_BINARY), 26);
            release.patch_url = server.url("/app/0.2.0.patch");
            release.patch_sha256 = ota::sha256_hex(patch);
            server.serve("/app/0.2.0.patch", {.body = patch});
        }
        server.serve_manifest(release.asset, manifest_text(release), SHELL_KEY);
        return release;
    }

    // The files just after a swap from 0.1.5 to 0.2.0: a trial not yet started.
    void swapped() {
        copy_executable(TOVRA_TEST_NEXT_BINARY, live);
        copy_executable(TOVRA_TEST_BINARY, prev);
        fs::create_directories(env.data_dir());
        const ota::Trial trial{.from = "0.1.5", .to = "0.2.0", .live = live, .prev = prev, .entries = {}, .boots = 0};
        ASSERT_TRUE(ota::write_ota_state(env.data_dir(), {trial, {}}));
    }

    [[nodiscard]] std::string version_of_live() const {
        return test_support::run_program(env.program_run(live, {"-V"})).out;
    }

    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
        return test_support::wait_until([&] { return has_line_ending_with(env.lines("ota.log"), text); }, limit);
    }

    // The copy a restart or a rollback started from the app file.
    pid_t started_copy() {
        const auto pid = reaper.wait_for_child({live.string(), "--after-update"}, STEP_LIMIT);
        if (!pid) throw std::runtime_error("no copy was started with --after-update");
        return *pid;
    }

    test_support::GuiEnv env;
    test_support::UpdateServer server;
    test_support::OrphanReaper reaper;
    fs::path live = env.root() / "apps/Tovra-x86_64.AppImage";
    fs::path prev = env.root() / "apps/Tovra-x86_64.prev.AppImage";
    fs::path downloaded = env.root() / "apps/Tovra-x86_64.new.AppImage";
};

TEST(AppUpdateEndToEnd, AskModeRestartsIntoTheNewVersionWhichConfirmsItsTrial) {
    AppImageWorld world;
    world.use_appimage();
    test_support::write_file(world.env.data_dir() / "settings.json", R"({"autoUpdate":false})");
    world.publish({});
    UpdatingShell shell(world.env, world.server, world.live);
    shell.press("check");
    (void)shell.statuses_until(R"({"t":"available","version":"0.2.0"})", STEP_LIMIT);
    shell.press("update");
    const auto statuses = shell.statuses_until(READY, STEP_LIMIT);
    EXPECT_LT(std::ranges::find(statuses, DOWNLOADING), std::ranges::find(statuses, READY));
    EXPECT_TRUE(fs::exists(world.downloaded));

    shell.press("restart");
    const auto ended = shell.program().wait_exit(STEP_LIMIT);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->code(), 0);
    // The old copy stopped its engine before the swap (its watchdog may have
    // started and stopped another one before the process ended).
    const std::vector<std::string> engine_events = world.env.lines("dev-engine-events.log");
    ASSERT_FALSE(engine_events.empty());
    EXPECT_EQ(engine_events.front(), "stdin closed");
    EXPECT_EQ(world.version_of_live(), "0.2.0\n");
    (void)world.started_copy();
    EXPECT_TRUE(world.wait_for_log(" trial boot of 0.2.0", START_LIMIT));
    EXPECT_TRUE(world.wait_for_log(" 0.2.0 confirmed; " + world.prev.string() + " removed", CONFIRM_LIMIT));
    EXPECT_FALSE(fs::exists(world.prev));
    EXPECT_FALSE(fs::exists(world.downloaded));
    EXPECT_EQ(ota::read_ota_state(world.env.data_dir()).trial, std::nullopt);
}

TEST(AppUpdateEndToEnd, ACriticalReleaseComesAsAPatchAndRestartsWithoutAClick) {
    AppImageWorld world;
    world.use_appimage();
    const Release release = world.publish({.critical = true}, true);
    // Only the patch can give the new file.
    world.server.serve("/app/0.2.0", {.status = 404});
    UpdatingShell shell(world.env, world.server, world.live);
    shell.press("check");
    (void)shell.statuses_until(R"({"t":"critical","version":"0.2.0","seconds":60})", STEP_LIMIT);
    const auto ended = shell.program().wait_exit(CRITICAL_LIMIT);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->code(), 0);
    EXPECT_TRUE(world.wait_for_log(" app 0.2.0 downloaded (Patch { bytes: 1234 })", 1s));
    EXPECT_TRUE(test_support::read_file(world.live) == release.bytes);
    (void)world.started_copy();
    EXPECT_TRUE(world.wait_for_log(" trial boot of 0.2.0", START_LIMIT));
}

TEST(AppUpdateEndToEnd, AForcedFailedTrialRestoresTheOldVersionWhichIsNotOfferedTheNewOneAgain) {
    AppImageWorld world;
    world.use_appimage();
    world.swapped();
    world.env.set("TOVRA_OTA_FAIL_TRIAL", "");
    {
        BackgroundProgram trial(world.env.program_run(world.live));
        const auto ended = trial.wait_exit(START_LIMIT);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->code(), 1);
    }
    EXPECT_TRUE(world.wait_for_log(" trial boot of 0.2.0", 1s));
    EXPECT_TRUE(world.wait_for_log(" rolled back 0.2.0 -> 0.1.5 (forced by TOVRA_OTA_FAIL_TRIAL)", 1s));
    EXPECT_EQ(world.version_of_live(), "0.1.5\n");
    EXPECT_FALSE(fs::exists(world.prev));
    const ota::State state = ota::read_ota_state(world.env.data_dir());
    EXPECT_EQ(state.trial, std::nullopt);
    EXPECT_EQ(state.bad, std::vector<std::string>{"app:0.2.0"});

    // The restored version was started; its next check skips the failed release.
    const pid_t restored = world.started_copy();
    world.publish({});
    ASSERT_TRUE(test_support::signal_own_process(restored, SIGKILL));
    ASSERT_TRUE(world.reaper.wait_exit(restored, STEP_LIMIT).has_value());
    UpdatingShell shell(world.env, world.server, world.live);
    shell.press("check");
    EXPECT_EQ(shell.statuses_until(R"({"t":"up-to-date"})", STEP_LIMIT).back(), R"({"t":"up-to-date"})");
    EXPECT_TRUE(world.wait_for_log(" 0.2.0 is not installed here: FailedHereBefore", 1s));
}

TEST(AppUpdateEndToEnd, ATrialThatEndsUnconfirmedIsRolledBackAtTheNextStart) {
    AppImageWorld world;
    world.use_appimage();
    world.swapped();
    {
        UpdatingShell trial(world.env, world.server, world.live);
        EXPECT_TRUE(world.wait_for_log(" trial boot of 0.2.0", 1s));
        test_support::XDisplay x;
        const auto window = x.wait_for_window("Tovra", trial.program().pid(), STEP_LIMIT);
        ASSERT_TRUE(window.has_value());
        x.request_close(*window);
        const auto ended = trial.program().wait_exit(STEP_LIMIT);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->code(), 0);
    }
    BackgroundProgram next_start(world.env.program_run(world.live));
    const auto ended = next_start.wait_exit(START_LIMIT);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->code(), 1);
    EXPECT_TRUE(world.wait_for_log(" 0.2.0 did not survive its trial boot: rolling back", 1s));
    EXPECT_TRUE(world.wait_for_log(" rolled back 0.2.0 -> 0.1.5 (the previous start crashed)", 1s));
    EXPECT_EQ(world.version_of_live(), "0.1.5\n");
    (void)world.started_copy();
}

TEST(AppUpdateEndToEnd, ANewFileThatFailsItsHealthCheckIsRemovedAndReported) {
    AppImageWorld world;
    world.use_appimage();
    const std::string failing = "#!/bin/sh\nexit 1\n";
    world.server.serve("/app/broken", {.body = failing});
    world.server.serve_manifest("linux-appimage",
                                manifest_text({.bytes = failing, .url = world.server.url("/app/broken")}), SHELL_KEY);
    UpdatingShell shell(world.env, world.server, world.live);
    shell.press("check");
    const std::string error = "the new version failed its health check: exited exit status: 1";
    const std::string failed = R"({"t":"failed","error":")" + error + R"("})";
    EXPECT_EQ(shell.statuses_until(failed, STEP_LIMIT), (std::vector<std::string>{DOWNLOADING, failed}));
    EXPECT_TRUE(world.wait_for_log(" install of 0.2.0 failed: " + error, 1s));
    EXPECT_FALSE(fs::exists(world.downloaded));
    EXPECT_EQ(world.version_of_live(), "0.1.5\n");
}

// Without an AppImage to replace, or with one in a folder nobody may write
// to, the page is only told how to update; nothing is written beside it.
TEST(AppUpdateEndToEnd, ACopyThatCannotReplaceItselfOnlyTellsThePage) {
    const std::string manual = R"({"t":"manual","version":"0.2.0","url":"https://tovra.app/download"})";
    const std::string move = R"({"t":"move","version":"0.2.0"})";
    for (const bool appimage : {false, true}) {
        AppImageWorld world;
        if (appimage && ::geteuid() == 0) {
            world.use_appimage("/proc/version");  // root writes anywhere a mode allows nothing
        } else if (appimage) {
            world.use_appimage();
            fs::permissions(world.live.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        world.publish({.asset = appimage ? "linux-appimage" : "linux-deb"});
        UpdatingShell shell(world.env, world.server, TOVRA_TEST_BINARY);
        shell.press("check");
        const std::string status = appimage ? move : manual;
        EXPECT_EQ(shell.statuses_until(status, STEP_LIMIT), (std::vector<std::string>{DOWNLOADING, status}));
        fs::permissions(world.live.parent_path(), fs::perms::owner_all);
        std::vector<fs::path> beside;
        for (const auto& entry : fs::directory_iterator(world.live.parent_path())) beside.push_back(entry.path());
        EXPECT_EQ(beside, std::vector<fs::path>{world.live});
    }
}

}  // namespace
