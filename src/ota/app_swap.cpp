/*
 * Replaces the running app file with a downloaded version and puts the old one back when that goes
 * wrong. install_app reads APPIMAGE to decide whether the file can be replaced. If it can, it
 * downloads the payload, using the running file's bytes as a patch base when they fit under the
 * payload cap. It writes the result beside the app under the "new" tag and runs it with the
 * health-check argument. It then either asks the window to restart at once or keeps the restart
 * pending. swap_app_layer later links the live file to its "prev" name, records a trial in
 * data_dir, renames the download over the live file and starts it, undoing earlier steps when a
 * later one fails. DriverForApp adapts OtaDriver to the AppUpdateDriver interface that install_app
 * uses.
 */
#include "ota/app_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "ota/log.hpp"
#include "ota/payload.hpp"
#include "ota/state.hpp"
#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"
#include "runtime/process.hpp"
#include "runtime/spawn.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"
#include "update_store/components.hpp"
#include "update_store/version.hpp"

namespace ota {

using update_store::restart_failed;
using update_store::RestartError;
using update_store::RestartRequest;

namespace {

namespace fs = std::filesystem;

// Converts lossily, so a path that is not valid UTF-8 can still appear in an error text.
std::string path_text(const fs::path& path) { return runtime::to_lossy_utf8(path.native()); }

// Wraps the errno text in the failed Result form that the callers below return.
std::unexpected<std::string> os_error(int error) { return runtime::fail(runtime::os_error_text(error)); }

// lstat does not follow links, so a link at the path counts as present even when its target is
// gone.
bool exists_without_following(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A bare file name would be looked up in PATH; these files are always the
// ones beside the app.
fs::path runnable_path(const fs::path& app) { return app.has_parent_path() ? app : fs::path(".") / app; }

// Tests writability by really creating a file instead of reading permission bits, so the answer is
// whatever open allows in that folder.
bool folder_is_writable(const fs::path& folder) {
    // The pid in the name keeps two running copies from using the same probe name.
    const fs::path probe = folder / fmt::format(".tovra-write-probe-{}", ::getpid());
    ::unlink(probe.c_str());
    // O_EXCL with O_NOFOLLOW makes open fail rather than reuse a file or follow a link at that
    // name; the unlink just before clears a probe left by an earlier run with the same pid.
    runtime::Fd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Any open failure counts as not writable, not only permission errors.
    if (!fd) return false;
    ::unlink(probe.c_str());
    return true;
}

// The final component when it is an ordinary name in UTF-8.
std::optional<std::string> ordinary_name(const fs::path& path) {
    // An empty filename (a path ending in a separator), a dot entry or a non-UTF-8 name gives
    // nothing, and sibling_path then uses its fixed fallback name.
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !runtime::is_utf8(name)) return std::nullopt;
    return name;
}

constexpr std::string_view BUNDLE_SUFFIX = ".app";

// "Tovra.app": an application bundle, which only another system runs.
bool is_bundle_name(std::string_view name) {
    // At least one character must come before the suffix, so a file named exactly ".app" is no
    // bundle.
    return name.size() > BUNDLE_SUFFIX.size() && name.ends_with(BUNDLE_SUFFIX);
}

std::string tagged_name(const fs::path& path, const std::string& name, std::string_view tag) {
    if (is_bundle_name(name)) {
        // The bundle gets a leading dot and the tag before its suffix: Name.app with tag "prev"
        // gives .Name.prev.app.
        return fmt::format(".{}.{}.app", std::string_view(name).substr(0, name.size() - BUNDLE_SUFFIX.size()), tag);
    }
    std::error_code error;
    // When the check itself fails, is_directory returns false and the file rules below apply.
    if (fs::is_directory(path, error)) return fmt::format("{}.{}", name, tag);
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.rfind('.');
    // No dot, or only a leading one, means the tag is appended: .hidden with "new" gives
    // .hidden.new.
    if (dot == std::string::npos || dot == 0) return fmt::format("{}.{}", name, tag);
    // The tag goes before the last extension only: a.b.AppImage with "new" gives a.b.new.AppImage.
    return fmt::format("{}.{}.{}", std::string_view(name).substr(0, dot), tag, std::string_view(name).substr(dot + 1));
}

// Creates the file (never through a link planted at its name) and writes it
// whole, executable.
runtime::Result<void> write_executable(const fs::path& path, std::string_view bytes) {
    // O_EXCL fails when anything already sits at the path, so each caller removes the target
    // first.
    runtime::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (!fd) return os_error(errno);
    TRY(runtime::write_all(fd.get(), bytes));
    // The umask may have narrowed the mode; a file system without modes is fine too.
    (void)::fchmod(fd.get(), 0755);
    // A close error is reported because a write can still fail at that point; EINTR is treated as
    // success.
    if (::close(fd.release()) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

// Gives `live` a second name, `prev`, while `live` stays in place. A file
// system without hard links (FAT on a stick) gets a copy instead.
runtime::Result<void> keep_previous(const fs::path& live, const fs::path& prev) {
    // The hard link shares the file's data, so a later rename of the download over live leaves
    // prev holding the old bytes without copying them.
    if (::link(live.c_str(), prev.c_str()) == 0) return {};
    // No app the update system installs is larger than a payload.
    const std::string bytes = TRY(runtime::read_file(live, static_cast<std::size_t>(PAYLOAD_OUTPUT_CAP)));
    return write_executable(prev, bytes);
}

void at_step(const StepHook& step, unsigned number) {
    if (step) step(number);
}

// The app install's view of the update driver.
class DriverForApp final : public AppUpdateDriver {
public:
    explicit DriverForApp(OtaDriver& driver) : driver_(driver) {}
    Fetcher& fetcher() override { return *driver_.fetcher; }
    void set_status(const UpdateStatus& status) override { ota::set_status(driver_, status); }
    void wait_for_ui_answer() override { ota::wait_for_ui_answer(driver_); }
    void request_restart(const RestartRequest& request) override { ota::request_restart(driver_, request); }
    void set_pending_restart(std::optional<RestartRequest> request) override {
        // Overwrites the kept restart, or clears it when given nullopt.
        driver_.pending_restart = std::move(request);
    }

private:
    OtaDriver& driver_;
};

}  // namespace

// Copies the value at once, because the pointer getenv returns can be invalidated by later changes
// to the environment.
std::optional<std::string> appimage_value() {
    const char* value = std::getenv("APPIMAGE");
    if (!value) return std::nullopt;
    return std::string(value);
}

// stat follows links, so a link to a regular file is accepted and the path is kept as given. A
// bare name such as "App.AppImage" has an empty parent path and so gives NotWritable.
InstallTarget probe_writable_install(const std::optional<std::string>& appimage) {
    if (!appimage || !runtime::is_utf8(*appimage)) return {InstallTarget::NoTarget{}};
    const fs::path path(*appimage);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {InstallTarget::NoTarget{}};
    const fs::path folder = path.parent_path();
    if (folder.empty() || !folder_is_writable(folder)) return {InstallTarget::NotWritable{}};
    return {InstallTarget::Target{path}};
}

// A path with no ordinary name, such as one ending in "..", is tagged under the fixed fallback
// name in its folder.
fs::path sibling_path(const fs::path& path, std::string_view tag) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return folder / tagged_name(path, ordinary_name(path).value_or("tovra"), tag);
}

runtime::Result<void> check_new_version(const fs::path& app, const HealthCheckLimits& limits) {
    runtime::SpawnOptions options;
    options.program = runnable_path(app);
    options.arguments = {std::string(HEALTH_CHECK_ARGUMENT)};
    options.stdin_mode = runtime::Stdio::Null;
    options.stdout_mode = runtime::Stdio::Null;
    options.stderr_mode = runtime::Stdio::Null;
    auto child = runtime::spawn(options);
    if (!child) return runtime::fail(fmt::format("spawn: {}", child.error()));
    // With the default limits of 20000 ms and 50 ms polls, the child is checked about 400 times
    // before it is killed.
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    for (;;) {
        // try_wait does not block, so the loop keeps control of the deadline; a wait error is
        // returned as it is.
        const std::optional<runtime::ExitStatus> status = TRY(child->try_wait());
        if (status) {
            if (status->success()) return {};
            return runtime::fail(fmt::format("exited {}", status->describe()));
        }
        // The child is killed and then reaped so it does not linger; their results are ignored
        // because the timeout is the error reported.
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child->kill();
            (void)child->wait();
            return runtime::fail("timed out");
        }
        std::this_thread::sleep_for(limits.poll);
    }
}

runtime::Result<void> relaunch_after_update(const fs::path& app) {
    runtime::SpawnOptions options;
    options.program = runnable_path(app);
    options.arguments = {std::string(AFTER_UPDATE_ARGUMENT)};
    // Not waited for: the new copy outlives this process.
    auto child = runtime::spawn(options);
    // A failed spawn is the only error, since the child is never waited for.
    if (!child) return runtime::fail(child.error());
    return {};
}

runtime::Result<void> rollback_app(const fs::path& live, const fs::path& prev) {
    // Checked first so a missing prev gives its own message instead of rename's error.
    if (!exists_without_following(prev)) {
        return runtime::fail(fmt::format("nothing to roll back to at {}", path_text(prev)));
    }
    // One rename replaces the failed version; moving it aside first would
    // leave a moment with nothing at `live`.
    if (::rename(prev.c_str(), live.c_str()) != 0) {
        return runtime::fail(fmt::format("restore previous version: {}", runtime::os_error_text(errno)));
    }
    return {};
}

// The production form, with an empty step hook.
update_store::RestartResult swap_app_layer(const fs::path& data_dir, const RestartRequest& request) {
    return swap_app_layer_in_steps(data_dir, request, {});
}

update_store::RestartResult swap_app_layer_in_steps(const fs::path& data_dir, const RestartRequest& request,
                                                    const StepHook& step) {
    const fs::path& live = request.live;
    const fs::path prev = sibling_path(live, "prev");
    // Clears a leftover prev, because both link and the O_EXCL copy fail when the name is taken.
    update_store::remove_path(prev);
    at_step(step, 1);
    // On this failure live has not been touched and no trial exists yet.
    if (auto kept = keep_previous(live, prev); !kept) {
        return restart_failed(RestartError::Kind::Restart, fmt::format("move current aside: {}", kept.error()));
    }
    at_step(step, 2);
    // Recorded before the new file goes live, so that any start of the new
    // version is a trial that can find its way back. Without the record no
    // start of it could, so the download goes.
    if (auto recorded = set_trial(data_dir, Trial{.from = std::string(update_store::APP_VERSION),
                                                  .to = request.version,
                                                  .live = live,
                                                  .prev = prev,
                                                  .entries = {},
                                                  .boots = 0});
        !recorded) {
        update_store::remove_path(prev);
        update_store::remove_path(request.downloaded);
        return restart_failed(RestartError::Kind::Install, fmt::format("record the trial: {}", recorded.error()));
    }
    at_step(step, 3);
    // rename replaces live in one step; the old file's data survives under prev through the link
    // or copy.
    if (::rename(request.downloaded.c_str(), live.c_str()) != 0) {
        const std::string error = runtime::os_error_text(errno);
        // The steps are undone newest first: the trial is dropped, then prev, while live still
        // holds the old version.
        drop_trial(data_dir, request.version);
        update_store::remove_path(prev);
        return restart_failed(RestartError::Kind::Restart, fmt::format("move new into place: {}", error));
    }
    at_step(step, 4);
    if (auto started = relaunch_after_update(live); !started) {
        (void)rollback_app(live, prev);
        drop_trial(data_dir, request.version);
        return restart_failed(RestartError::Kind::Restart, fmt::format("start the new version: {}", started.error()));
    }
    return {};
}

runtime::Result<void> install_app(AppUpdateDriver& driver, const Manifest& manifest, const AppLayer& app,
                                  const AppInstallInputs& inputs) {
    // Fails early when the running executable's path cannot be found.
    TRY(runtime::executable_path());
    const InstallTarget target = probe_writable_install(inputs.appimage);
    // Neither of these two outcomes is an error: the status tells the page what the user can do,
    // and the call succeeds.
    if (std::holds_alternative<InstallTarget::NotWritable>(target.value)) {
        driver.set_status(UpdateStatus{UpdateStatus::Move{app.version}});
        return {};
    }
    if (std::holds_alternative<InstallTarget::NoTarget>(target.value)) {
        driver.set_status(UpdateStatus{UpdateStatus::Manual{app.version, fmt::format("{}/download", MAKER_SITE)}});
        return {};
    }
    const fs::path live = std::get<InstallTarget::Target>(target.value).path;
    if (is_bundle_name(live.filename().native())) return runtime::fail("a .app bundle cannot be updated on Linux");
    std::optional<PatchBase> base;
    // A running app larger than any payload is no patch base.
    if (auto running = runtime::read_file(live, static_cast<std::size_t>(PAYLOAD_OUTPUT_CAP)))
        base = PatchBase{std::string(update_store::APP_VERSION), std::move(*running)};
    const PayloadRequest request{.url = app.url, .sha256 = app.sha256, .patches = app.patches, .decode = false};
    const Payload payload = TRY(download_payload(driver.fetcher(), request, base));
    ota_log(fmt::format("app {} downloaded ({})", app.version, to_string(payload.kind)));

    const fs::path downloaded = sibling_path(live, "new");
    // A kept restart would name the file that goes now.
    driver.set_pending_restart(std::nullopt);
    // Removed first because write_executable refuses an existing name.
    update_store::remove_path(downloaded);
    if (auto written = write_executable(downloaded, payload.bytes); !written) {
        return runtime::fail(fmt::format("write {}: {}", path_text(downloaded), written.error()));
    }
    // A failed check removes the download, so no untested file is left for a later swap.
    if (auto healthy = check_new_version(downloaded, inputs.health); !healthy) {
        update_store::remove_path(downloaded);
        return runtime::fail(fmt::format("the new version failed its health check: {}", healthy.error()));
    }
    const RestartRequest restart{.version = app.version, .live = live, .downloaded = downloaded};
    // A critical release shows its countdown, waits for the page's answer or the timeout, and
    // requests the restart either way; otherwise the restart waits for the page.
    if (manifest.critical) {
        driver.set_status(UpdateStatus{UpdateStatus::Critical{app.version, CRITICAL_RESTART_SECONDS}});
        driver.wait_for_ui_answer();
        driver.request_restart(restart);
    } else {
        driver.set_status(UpdateStatus{UpdateStatus::Ready{app.version}});
        driver.set_pending_restart(restart);
    }
    return {};
}

// Wraps the driver in the AppUpdateDriver view and passes this process's APPIMAGE with the default
// health limits.
runtime::Result<void> install_app(OtaDriver& driver, const Manifest& manifest, const AppLayer& app) {
    DriverForApp view(driver);
    return install_app(view, manifest, app, {.appimage = appimage_value(), .health = {}});
}

}  // namespace ota
