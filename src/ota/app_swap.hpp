#pragma once
// Replacing the running AppImage with a downloaded version: the tagged files
// beside it, the health check of a new file, the swap into place, the
// restore of the previous file and the start of the new copy.
//
// At every moment of an update the app file's own name holds a runnable
// copy: the previous version is kept under its "prev" name by a hard link
// (or a copy) before the new file is renamed over the old one, and a
// restore renames "prev" straight over the failed version. So a process
// killed between any two steps never leaves the user without a program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ota/driver.hpp"
#include "ota/fetch.hpp"
#include "ota/manifest.hpp"
#include "ota/status.hpp"
#include "runtime/result.hpp"
#include "update_store/restart_request.hpp"

namespace ota {

// The maker's web site; a copy that cannot replace itself sends the user to
// its download page.
inline constexpr std::string_view MAKER_SITE = "https://tovra.app";
// The seconds the page counts down before a critical update restarts.
inline constexpr std::uint32_t CRITICAL_RESTART_SECONDS = 60;

// How a new file proves that it starts: run with this one argument, it must
// exit 0 within the deadline.
inline constexpr std::string_view HEALTH_CHECK_ARGUMENT = "--ota-health";
struct HealthCheckLimits {
    std::chrono::milliseconds deadline{20000};
    std::chrono::milliseconds poll{50};
};

// The argument a new or restored copy is started with: it waits for the
// instance lock that this copy still holds.
inline constexpr std::string_view AFTER_UPDATE_ARGUMENT = "--after-update";

// Whether the app file can be replaced, from the value of APPIMAGE.
struct InstallTarget {
    // An existing regular file whose folder is writable; the path as given.
    struct Target {
        std::filesystem::path path;
    };
    // The file exists but its folder cannot be written (or it has none).
    struct NotWritable {};
    // No value, a value that is not UTF-8, or no regular file there.
    struct NoTarget {};

    std::variant<Target, NotWritable, NoTarget> value;
};

// APPIMAGE, or nothing when it is unset. Any thread.
[[nodiscard]] std::optional<std::string> appimage_value();

// Checks the file and tries an empty probe file ".tovra-write-probe-{pid}"
// in its folder, which is removed again at once. Any thread.
[[nodiscard]] InstallTarget probe_writable_install(const std::optional<std::string>& appimage);

// The path beside `path` tagged "new", "prev" or "bad":
// Tovra-x86_64.AppImage gives Tovra-x86_64.new.AppImage, tovra gives
// tovra.prev, .hidden gives .hidden.new. Only reads whether `path` is a
// folder. Any thread.
[[nodiscard]] std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view tag);

// Runs `app` with HEALTH_CHECK_ARGUMENT and no standard streams, and waits
// for it; one that outlives the deadline is killed. Errors: "spawn: {}",
// "exited {}" with the exit status, "timed out", or the wait's error. Blocks
// for up to the deadline; any thread but the main one.
[[nodiscard]] runtime::Result<void> check_new_version(const std::filesystem::path& app,
                                                      const HealthCheckLimits& limits = {});

// Starts `app` with AFTER_UPDATE_ARGUMENT, this process's environment and
// standard streams, and does not wait for it. The error is the reason it
// could not start. Any thread.
[[nodiscard]] runtime::Result<void> relaunch_after_update(const std::filesystem::path& app);

// Puts `prev` back at `live` by one rename, so the failed version is gone
// and `live` is never missing. Errors: "nothing to roll back to at {}",
// "restore previous version: {}". Any thread.
[[nodiscard]] runtime::Result<void> rollback_app(const std::filesystem::path& live, const std::filesystem::path& prev);

// Tests stop the process at a numbered step of a multi-step file change
// (after the step's effect); the numbers follow the effects in order.
// Production code passes none.
using StepHook = std::function<void(unsigned step)>;

// Keeps the running version as "prev", records the trial, renames the
// checked download over the app file and starts it with
// AFTER_UPDATE_ARGUMENT. Errors of kind Restart: "move current aside: {}",
// "move new into place: {}", "start the new version: {}"; of kind Install,
// when the trial cannot be recorded: "record the trial: {}", with the
// download removed. After any of them the old version is in place and no
// trial is recorded. Main thread, with the window's engine already released.
[[nodiscard]] update_store::RestartResult swap_app_layer(const std::filesystem::path& data_dir,
                                                         const update_store::RestartRequest& request);

// swap_app_layer with a step hook, for tests.
[[nodiscard]] update_store::RestartResult swap_app_layer_in_steps(const std::filesystem::path& data_dir,
                                                                  const update_store::RestartRequest& request,
                                                                  const StepHook& step);

// What installing a new app version needs of the update driver. Update
// driver thread.
class AppUpdateDriver {
public:
    virtual ~AppUpdateDriver() = default;
    [[nodiscard]] virtual Fetcher& fetcher() = 0;
    // Publishes the status and remembers it as the last one.
    virtual void set_status(const UpdateStatus& status) = 0;
    // Waits up to 60 s for the page's "restart" after a critical update.
    virtual void wait_for_ui_answer() = 0;
    // Asks the window to restart into the download and waits for its answer.
    virtual void request_restart(const update_store::RestartRequest& request) = 0;
    // Keeps the download for the page's "restart", or forgets the one kept.
    virtual void set_pending_restart(std::optional<update_store::RestartRequest> request) = 0;
};

// Where the app update comes from and how long its health check may take;
// only tests pass other limits.
struct AppInstallInputs {
    std::optional<std::string> appimage;
    HealthCheckLimits health{};
};

// The app branch of an update: tells the page to move or download by hand
// when this copy cannot replace itself; otherwise downloads the manifest's
// app layer (a patch against the running file when one fits) beside the app
// file, checks that it starts, and makes it ready for a restart, at once when
// the release is critical. An app file named like a bundle ("Tovra.app")
// fails with "a .app bundle cannot be updated on Linux". The error is the
// text the driver logs and shows. Update driver thread.
[[nodiscard]] runtime::Result<void> install_app(AppUpdateDriver& driver, const Manifest& manifest, const AppLayer& app,
                                                const AppInstallInputs& inputs);

// install_app for the update driver, with this process's APPIMAGE and the
// real health check. Update driver thread.
[[nodiscard]] runtime::Result<void> install_app(OtaDriver& driver, const Manifest& manifest, const AppLayer& app);

}  // namespace ota
