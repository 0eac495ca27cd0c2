// Replacing the app file: sibling names, the write probe, the health check,
// the restore, the swap and the app branch of an update, on real files with
// shell scripts standing in for app versions.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_files.hpp"
#include "ota/app_swap.hpp"
#include "ota/payload.hpp"
#include "ota/state.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "support/wait_for_file.hpp"
#include "support/zstd_frames.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_files::AppScript;
using app_files::is_present;
using app_files::version_of;
using app_files::write_app;
using test_support::TempDir;

// A regular file whose folder nobody can write to. Root writes anywhere a
// mode allows nothing, so it gets a file of the kernel's own folder.
class ReadOnlyApp {
public:
    ReadOnlyApp() {
        if (::geteuid() == 0) {
            path_ = "/proc/version";
            return;
        }
        // The script is written before the folder loses its write bit; in the other order the
        // write would fail.
        path_ = dir_ / "locked/Tovra.AppImage";
        write_app(path_, {.version = "0.1.5"});
        // Leaves the owner only read and search, so the file can be read and run, but nothing can
        // be created, renamed or removed in the folder.
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    TempDir dir_;
    fs::path path_;
};

// Sorted because directory_iterator yields entries in no set order, so a folder's whole contents
// can be compared with a fixed list.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Each case pairs a path and tag with the sibling that sibling_path must return. The tag goes
// before the last extension, or after the name when there is none, so /opt/tovra with prev gives
// /opt/tovra.prev.
TEST(SiblingPath, TagsTheNameBeforeItsExtension) {
    TempDir dir;
    fs::create_directory(dir / "Tovra");
    const struct {
        fs::path path;
        const char* tag;
        fs::path sibling;
    } cases[] = {
        {"/opt/Tovra-x86_64.AppImage", "new", "/opt/Tovra-x86_64.new.AppImage"},
        {"/opt/tovra", "prev", "/opt/tovra.prev"},
        {"/opt/a.b.c", "bad", "/opt/a.b.bad.c"},
        {"/opt/.hidden", "new", "/opt/.hidden.new"},
        {"/opt/foo.", "new", "/opt/foo.new."},
        {"Tovra.AppImage", "prev", "./Tovra.prev.AppImage"},
        {"/opt/Tovra.app", "new", "/opt/.Tovra.new.app"},
        {"/opt/..", "new", "/opt/tovra.new"},
        {"/opt/\xff.AppImage", "bad", "/opt/tovra.bad"},
        {dir / "Tovra", "prev", dir / "Tovra.prev"},
    };
    // The input path is printed on failure so the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(ota::sibling_path(c.path, c.tag), c.sibling) << c.path;
}

TEST(ProbeWritableInstall, NeedsARegularFileInAWritableFolder) {
    TempDir dir;
    write_app(dir / "Tovra.AppImage", {.version = "0.1.5"});
    fs::create_directory(dir / "folder");
    const ReadOnlyApp read_only;
    using Kind = std::size_t;
    // These numbers are variant indexes of the probe's result, so the table depends on
    // InstallTarget listing target, not writable and no target in that order.
    const Kind target = 0, not_writable = 1, no_target = 2;
    const struct {
        std::optional<std::string> appimage;
        Kind kind;
    } cases[] = {
        {std::nullopt, no_target},
        {"", no_target},
        {(dir / "missing.AppImage").string(), no_target},
        {(dir / "folder").string(), no_target},
        {(dir / "\xff").string(), no_target},
        {read_only.path().string(), not_writable},
        {(dir / "Tovra.AppImage").string(), target},
    };
    // An unset path, an empty one, a missing file, a folder and a name with an invalid byte all
    // give no target; only a regular file in a writable folder is a target.
    for (const auto& c : cases) {
        EXPECT_EQ(ota::probe_writable_install(c.appimage).value.index(), c.kind) << c.appimage.value_or("unset");
    }
    // The target carries the path it was given, unchanged.
    const auto found = ota::probe_writable_install((dir / "Tovra.AppImage").string());
    EXPECT_EQ(std::get<ota::InstallTarget::Target>(found.value).path, dir / "Tovra.AppImage");
    // The folder holds exactly what the test made, so however the probe checks that it can write,
    // it leaves no file behind.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"Tovra.AppImage", "folder"}));
}

TEST(ProbeWritableInstall, AFileWithoutAFolderCannotBeReplaced) {
    TempDir dir;
    write_app(dir / "Tovra.AppImage", {.version = "0.1.5"});
    const fs::path old_dir = fs::current_path();
    // A bare file name has no folder part, so the probe runs from inside the folder with a
    // relative name.
    fs::current_path(dir.path());
    const auto found = ota::probe_writable_install("Tovra.AppImage");
    // The working directory is restored right after the call because it is shared by the whole
    // process.
    fs::current_path(old_dir);
    // The file exists and its folder is writable, yet a path with no folder counts as not writable
    // rather than as missing.
    EXPECT_TRUE(std::holds_alternative<ota::InstallTarget::NotWritable>(found.value));
}

TEST(CheckNewVersion, PassesOnlyAnExitCodeOfZeroWithinTheDeadline) {
    TempDir dir;
    const fs::path calls = dir / "calls";
    const struct {
        const char* body;
        runtime::Result<void> result;
    } cases[] = {
        {"exit 0", {}},
        {"exit 3", runtime::fail("exited exit status: 3")},
        {"kill -9 $$", runtime::fail("exited signal: 9 (SIGKILL)")},
        {"exec sleep 30", runtime::fail("timed out")},
    };
    // A 300 ms deadline polled every 10 ms keeps the timed-out case short; the sleeping script
    // uses exec, so the process that must be stopped is the one that was started.
    const ota::HealthCheckLimits limits{.deadline = 300ms, .poll = 10ms};
    for (const auto& c : cases) {
        // The same file is rewritten for each case, and each version writes its arguments to calls
        // before running its body.
        write_app(dir / "app", {.version = "0.2.0", .calls = calls, .body = c.body});
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ota::check_new_version(dir / "app", limits), c.result) << c.body;
        // Five seconds is far above the deadline but below the 30 s sleep, so this catches a check
        // that waits for the script instead of giving up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    // There are four lines, one per case, including the killed and timed-out runs, because the
    // call record is written before the body; each check started the file with --ota-health alone.
    EXPECT_EQ(app_files::lines_of(calls), std::vector<std::string>(4, "--ota-health"));
    // Called without limits, so the defaults apply; a missing file fails at spawn.
    EXPECT_EQ(ota::check_new_version(dir / "missing"), runtime::fail("spawn: No such file or directory"));
}

TEST(RelaunchAfterUpdate, StartsTheAppWithTheFlagAndDoesNotWait) {
    TempDir dir;
    write_app(dir / "app", {.version = "0.2.0", .calls = dir / "calls"});
    // Success only means the app was started; the call record is then polled for up to 10 s.
    EXPECT_TRUE(ota::relaunch_after_update(dir / "app"));
    EXPECT_EQ(test_support::wait_for_file_text(dir / "calls", "\n", 10s), "--after-update\n");
    // A missing file fails at once instead of after a wait.
    EXPECT_EQ(ota::relaunch_after_update(dir / "missing"), runtime::fail("No such file or directory"));
}

TEST(RollbackApp, PutsThePreviousFileInPlaceWithOneRename) {
    TempDir dir;
    const fs::path live = dir / "Tovra.AppImage";
    const fs::path prev = dir / "Tovra.prev.AppImage";
    // Runs once with an app file to replace and once with none, since the single rename must work
    // either way.
    for (const bool live_exists : {true, false}) {
        if (live_exists) write_app(live, {.version = "0.2.0"});
        write_app(prev, {.version = "0.1.5"});
        EXPECT_TRUE(ota::rollback_app(live, prev));
        EXPECT_EQ(version_of(live), "0.1.5");
        EXPECT_FALSE(is_present(prev));
        // Clears the app file so the next pass starts from the state its flag names.
        fs::remove(live);
    }
    // After both passes no prev file is left, so a third rollback has nothing to rename.
    EXPECT_EQ(ota::rollback_app(live, prev), runtime::fail("nothing to roll back to at " + prev.string()));
}

// An app file of 0.1.5 and a checked download of 0.2.0 beside it.
class SwapAppLayer : public ::testing::Test {
protected:
    SwapAppLayer() {
        fs::create_directory(data);
        // Both versions append to the same calls file, so any start of either shows up there.
        write_app(live, {.version = "0.1.5", .calls = calls});
        write_app(downloaded, {.version = "0.2.0", .calls = calls});
    }

    [[nodiscard]] update_store::RestartRequest request() const {
        // Ties version 0.2.0 to moving downloaded over live.
        return {.version = "0.2.0", .live = live, .downloaded = downloaded};
    }

    TempDir dir;
    fs::path data = dir / "data";
    fs::path live = dir / "apps/Tovra-x86_64.AppImage";
    fs::path downloaded = dir / "apps/Tovra-x86_64.new.AppImage";
    // The name the swap gives the old version, tagged prev by sibling_path.
    fs::path prev = dir / "apps/Tovra-x86_64.prev.AppImage";
    fs::path calls = dir / "calls";
};

TEST_F(SwapAppLayer, KeepsTheOldVersionRecordsTheTrialAndStartsTheNewOne) {
    // An older prev file already exists, so the swap must replace it rather than fail or keep it.
    write_app(prev, {.version = "0.1.1"});
    ASSERT_TRUE(ota::swap_app_layer(data, request()));

    EXPECT_EQ(version_of(live), "0.2.0");
    EXPECT_EQ(version_of(prev), "0.1.5");
    EXPECT_FALSE(is_present(downloaded));
    // A fresh trial has no entries and no boots yet; from is the version the app file had before
    // the swap.
    const ota::Trial trial{.from = "0.1.5", .to = "0.2.0", .live = live, .prev = prev, .entries = {}, .boots = 0};
    EXPECT_EQ(ota::read_ota_state(data).trial, trial);
    // The new app file is started with --after-update and the swap does not wait for it, so the
    // record is polled.
    EXPECT_EQ(test_support::wait_for_file_text(calls, "\n", 10s), "--after-update\n");
}

TEST_F(SwapAppLayer, AFailureLeavesTheOldVersionInPlaceAndNoTrial) {
    using Kind = update_store::RestartError::Kind;
    const struct {
        const char* name;
        std::function<void()> arrange;
        update_store::RestartError error;
    } cases[] = {
        {"download gone",
         [&] { fs::remove(downloaded); },
         {Kind::Restart, "move new into place: No such file or directory"}},
        {"download not executable",
         [&] { fs::permissions(downloaded, fs::perms::owner_read); },
         {Kind::Restart, "start the new version: Permission denied"}},
        {"app file gone", [&] { fs::remove(live); }, {Kind::Restart, "move current aside: No such file or directory"}},
        // Last: the folder stays. A version started without its record could never roll back.
        {"trial not recordable",
         [&] { fs::create_directory(data / "ota-state.json.tmp"); },
         {Kind::Install, "record the trial: write ota-state.json: File exists"}},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh copies of both versions before arrange breaks one thing.
        write_app(live, {.version = "0.1.5"});
        write_app(downloaded, {.version = "0.2.0"});
        c.arrange();
        EXPECT_EQ(ota::swap_app_layer(data, request()), std::unexpected(c.error)) << c.name;
        // In the app-file-gone case there is nothing to read; otherwise the old version must still
        // be in place.
        if (is_present(live)) {
            EXPECT_EQ(version_of(live), "0.1.5") << c.name;
        }
        // An install that failed leaves nothing to restart into.
        if (c.error.kind == Kind::Install) {
            EXPECT_FALSE(is_present(downloaded)) << c.name;
        }
        // Whichever step failed, no prev or bad sibling and no trial record may remain.
        EXPECT_FALSE(is_present(prev)) << c.name;
        EXPECT_FALSE(is_present(ota::sibling_path(live, "bad"))) << c.name;
        EXPECT_EQ(ota::read_ota_state(data).trial, std::nullopt) << c.name;
    }
    EXPECT_FALSE(is_present(calls));
}

// The update driver's side of an app install, as a list of what was asked.
class RecordingDriver final : public ota::AppUpdateDriver {
public:
    // Downloads go over real HTTP to the test server.
    ota::Fetcher& fetcher() override { return fetcher_; }
    // Statuses are stored as status_json text, so tests compare exact strings.
    void set_status(const ota::UpdateStatus& status) override { calls.push_back(ota::status_json(status)); }
    void wait_for_ui_answer() override { calls.push_back("wait"); }
    // Both restart calls keep the latest request, so tests can read what would be restarted.
    void request_restart(const update_store::RestartRequest& request) override {
        calls.push_back("restart " + request.version);
        restart = request;
    }
    // An empty request is logged as forget pending and clears the kept one.
    void set_pending_restart(std::optional<update_store::RestartRequest> request) override {
        calls.push_back(request ? "pending " + request->version : "forget pending");
        restart = std::move(request);
    }

    std::vector<std::string> calls;
    std::optional<update_store::RestartRequest> restart;

private:
    ota::HttpFetcher fetcher_;
};

// A running app file of 0.1.5 and a service publishing 0.2.0 as a full file
// and as a patch against the running file.
class InstallApp : public ::testing::Test {
protected:
    InstallApp() {
        write_app(live, {.version = "0.1.5"});
        // The patch is built from the release and the running file's bytes, so it only rebuilds
        // the release on top of that file.
        patch = test_support::zstd_compress(release, test_support::read_file(live));
        server.serve("/app/0.2.0", {.body = release});
        server.serve("/app/0.2.0.patch", {.body = patch});
        manifest.asset = "linux-appimage";
        manifest.version = "0.2.0";
        // Size and hash are those of release, and the empty patch list means a full download by
        // default.
        manifest.app = ota::AppLayer{.version = "0.2.0",
                                     .url = server.url("/app/0.2.0"),
                                     .size = release.size(),
                                     .sha256 = ota::sha256_hex(release),
                                     .patches = {}};
    }

    runtime::Result<void> install(std::optional<std::string> appimage) {
        // Health-check limits stay at their defaults.
        return ota::install_app(driver, manifest, *manifest.app, {.appimage = std::move(appimage), .health = {}});
    }
    // The usual case, with the app file given as the running path.
    runtime::Result<void> install() { return install(live.string()); }

    TempDir dir;
    fs::path live = dir / "apps/Tovra-x86_64.AppImage";
    fs::path downloaded = dir / "apps/Tovra-x86_64.new.AppImage";
    fs::path calls = dir / "calls";
    // Big enough that a patch is worth it; the health check records its arguments.
    std::string release =
        app_files::script_text({.version = "0.2.0", .calls = calls}) + "# " + test_support::noise(2000, 7) + "\n";
    std::string patch;
    test_support::UpdateServer server;
    ota::Manifest manifest;
    RecordingDriver driver;
};

TEST_F(InstallApp, WithoutAFileToReplaceOnlyTellsThePageWhatToDo) {
    const ReadOnlyApp read_only;
    const struct {
        std::optional<std::string> appimage;
        std::string status;
    } cases[] = {
        {std::nullopt, R"({"t":"manual","version":"0.2.0","url":"https://tovra.app/download"})"},
        {read_only.path().string(), R"({"t":"move","version":"0.2.0"})"},
    };
    for (const auto& c : cases) {
        driver.calls.clear();
        // Install reports success although nothing is downloaded, and the driver receives a single
        // status.
        EXPECT_TRUE(install(c.appimage));
        EXPECT_EQ(driver.calls, std::vector<std::string>{c.status});
    }
    // No request reached the server.
    EXPECT_TRUE(server.targets().empty());
    EXPECT_FALSE(is_present(downloaded));
}

TEST_F(InstallApp, DownloadsChecksAndKeepsTheRestartForThePage) {
    // A stale file already sits at the download name and must be replaced.
    test_support::write_file(downloaded, "an older download");
    StderrCapture stderr_capture;
    ASSERT_TRUE(install());

    EXPECT_EQ(test_support::read_file(downloaded), release);
    struct stat info {};
    ASSERT_EQ(::stat(downloaded.c_str(), &info), 0);
    // The new file is made executable as 0755, with no set-id or sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(app_files::lines_of(calls), std::vector<std::string>{"--ota-health"});
    // Any pending restart is cleared first, then the page is told the version is ready, then the
    // restart is kept as pending rather than done.
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{"forget pending", R"({"t":"ready","version":"0.2.0"})", "pending 0.2.0"}));
    const update_store::RestartRequest kept{.version = "0.2.0", .live = live, .downloaded = downloaded};
    ASSERT_TRUE(driver.restart);
    EXPECT_EQ(driver.restart->live, kept.live);
    EXPECT_EQ(driver.restart->downloaded, kept.downloaded);
    // The log line reports a full download with the release's byte count.
    EXPECT_NE(stderr_capture.text().find("ota: app 0.2.0 downloaded (Full { bytes: " + std::to_string(release.size()) +
                                         " })\n"),
              std::string::npos);
}

TEST_F(InstallApp, RebuildsTheNewFileFromAPatchAgainstTheRunningFile) {
    // The patch applies from 0.1.5, the running version, and the log line reports its manifest
    // size of 4321.
    manifest.app->patches = {
        {.from = "0.1.5", .url = server.url("/app/0.2.0.patch"), .size = 4321, .sha256 = ota::sha256_hex(patch)}};
    // The full file now answers 404, so success shows the file was rebuilt from the patch.
    server.serve("/app/0.2.0", {.status = 404});
    StderrCapture stderr_capture;
    ASSERT_TRUE(install());
    // The rebuilt file matches the release byte for byte.
    EXPECT_EQ(test_support::read_file(downloaded), release);
    EXPECT_NE(stderr_capture.text().find("ota: app 0.2.0 downloaded (Patch { bytes: 4321 })\n"), std::string::npos);
}

TEST_F(InstallApp, ACriticalReleaseRestartsAfterThePagesAnswer) {
    manifest.critical = true;
    ASSERT_TRUE(install());
    // A critical release sends a 60-second countdown status, waits for the page's answer, then
    // asks for the restart at once instead of keeping it pending.
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{"forget pending", R"({"t":"critical","version":"0.2.0","seconds":60})", "wait",
                                        "restart 0.2.0"}));
}

TEST_F(InstallApp, ANewFileThatFailsItsHealthCheckIsRemoved) {
    // No trailing noise and exit 1. The server and hash are updated too, so the download still
    // verifies and only the health check fails.
    release = app_files::script_text({.version = "0.2.0", .calls = calls, .body = "exit 1"});
    server.serve("/app/0.2.0", {.body = release});
    manifest.app->sha256 = ota::sha256_hex(release);
    EXPECT_EQ(install(), runtime::fail("the new version failed its health check: exited exit status: 1"));
    EXPECT_FALSE(is_present(downloaded));
    // Only the opening forget pending reaches the driver; no ready status is sent.
    EXPECT_EQ(driver.calls, std::vector<std::string>{"forget pending"});
}

TEST_F(InstallApp, ABundleFailsBeforeAnythingIsDownloaded) {
    // A path ending in .app must fail before the server or driver is used.
    live = dir / "apps/Tovra.app";
    write_app(live, {.version = "0.1.5"});
    EXPECT_EQ(install(), runtime::fail("a .app bundle cannot be updated on Linux"));
    EXPECT_TRUE(server.targets().empty());
    EXPECT_FALSE(is_present(ota::sibling_path(live, "new")));
    EXPECT_TRUE(driver.calls.empty());
}

TEST_F(InstallApp, ADownloadThatDoesNotMatchItsHashWritesNothing) {
    // The hash no longer matches the served bytes.
    manifest.app->sha256 = ota::sha256_hex("something else");
    EXPECT_EQ(install(), runtime::fail("the download does not match the signed hash"));
    EXPECT_FALSE(is_present(downloaded));
    // Not even forget pending is sent, so the hash is checked before the driver hears anything.
    EXPECT_TRUE(driver.calls.empty());
}

}  // namespace
