#pragma once
// The update driver: the thread "ota" that owns all update work. It checks
// the update service on a schedule, on the event stream's news and when the
// page asks, hands each verified manifest to the decision, and answers the
// page's choices. Installs run on the same thread, so one thing happens at a
// time and messages wait in the inbox meanwhile.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/supervisor.hpp"
#include "ota/decision.hpp"
#include "ota/driver_msg.hpp"
#include "ota/envelope.hpp"
#include "ota/fetch.hpp"
#include "ota/manifest.hpp"
#include "ota/status.hpp"
#include "runtime/channel.hpp"
#include "runtime/result.hpp"
#include "update_store/restart_request.hpp"
#include "window_events/event_loop_proxy.hpp"
#include "window_events/user_event.hpp"

namespace ota {

using SteadyTime = std::chrono::steady_clock::time_point;

// The update service used when TOVRA_UPDATE_URL names none.
inline constexpr std::string_view BUILT_IN_UPDATE_ORIGIN = "https://updates.tovra.app";

// The driver's waits. The defaults are the real values; only tests pass others.
struct DriverTiming {
    std::chrono::milliseconds first_check{20'000};
    std::chrono::milliseconds check_interval{3'600'000};
    // A stream event whose text came within this time of the same text is a repeat.
    std::chrono::milliseconds repeat_window{10'000};
    // An "updated" notice is not shown to pages that load this long after it.
    std::chrono::milliseconds updated_notice{30'000};
    // How long the window has to answer a restart.
    std::chrono::milliseconds restart_answer{60'000};
    // How long a critical update waits for the user's restart.
    std::chrono::milliseconds critical_answer{60'000};
    // Engine and web activation: how long the page has to answer whether it
    // may be interrupted, the pause after a "busy" answer, how long after
    // the first question a "busy" answer still leads to another one, and how
    // long the window has to stop its engine.
    std::chrono::milliseconds page_answer{5'000};
    std::chrono::milliseconds busy_pause{10'000};
    std::chrono::milliseconds busy_limit{600'000};
    std::chrono::milliseconds stop_answer{15'000};
    // The starts and stops of the engines an activation brings up.
    engine::SpawnTiming engine_start{};
};

// What became of a manifest: rejected, already waiting, or installed or announced.
enum class ConsiderResult { Nothing = 0, AlreadyPending = 1, Handled = 2 };

struct PendingPlan {
    Manifest manifest;
    UpdatePlan plan;
};

struct StampedText {
    std::string text;
    SteadyTime at;
};

struct StampedStatus {
    UpdateStatus status;
    SteadyTime at;
};

// Owned by the "ota" thread; nothing here is shared, so nothing is locked.
struct OtaDriver {
    runtime::Receiver<DriverMsg> inbox;
    std::filesystem::path data_dir;
    std::filesystem::path resources_dir;
    std::string base_url;  // no trailing slash
    std::string asset;     // "linux-appimage" or "linux-deb"
    std::vector<PinnedKey> keys;
    // Messages that arrived while an install waited for the page's answer;
    // handled, oldest first, before the inbox is read again.
    std::deque<DriverMsg> deferred{};
    std::optional<PendingPlan> pending_plan{};  // ask mode: waits for "update"
    std::optional<update_store::RestartRequest> pending_restart{};
    std::optional<StampedText> last_event{};
    std::optional<StampedStatus> last_status{};
    // Bad-list entries of activations that failed in this run: they hold even
    // when ota-state.json could not record them.
    std::vector<std::string> bad_this_run{};
    // The way to the window: statuses, restarts and engine switches.
    std::shared_ptr<window_events::UiProxy> ui;
    std::shared_ptr<Fetcher> fetcher;
    DriverTiming timing{};
    // Stamps stream events and statuses; the waits themselves use the steady clock.
    std::function<SteadyTime()> clock = [] { return std::chrono::steady_clock::now(); };
    // When the next scheduled check runs.
    SteadyTime next_check{};
};

// The thread body: runs until every sender of the inbox is gone.
void ota_driver_thread(OtaDriver driver);

// Handles one message as the main loop does; scheduled checks move
// driver.next_check. Update driver thread.
void handle_message(OtaDriver& driver, DriverMsg message);

// Shows the status in the page without remembering it. Update driver thread.
void publish(OtaDriver& driver, const UpdateStatus& status);

// Shows the status in the page and remembers it (with the time) for pages
// that load later. Update driver thread.
void set_status(OtaDriver& driver, UpdateStatus status);

// After a critical update was made ready: waits for the page's "restart",
// at most timing.critical_answer, answering "hello" meanwhile and dropping
// everything else. Update driver thread.
void wait_for_ui_answer(OtaDriver& driver);

// Asks the window to restart into the new version and waits for its answer.
// A refusal or silence is logged as "restart failed: {}" and clears the
// page's notice; a restart that removed the download is a failed install.
// Update driver thread.
void request_restart(OtaDriver& driver, update_store::RestartRequest request);

// Logs "install of {version} failed: {error}" and shows the error, without
// its addresses, in the page. Update driver thread.
void report_failed_install(OtaDriver& driver, std::string_view version, std::string_view error);

// Turns a verified manifest into action: rejections are logged, a release
// to install now is installed, one to ask about is announced and kept.
// Update driver thread.
ConsiderResult handle_manifest(OtaDriver& driver, Manifest manifest);

// The app's own version, and the active engine and web versions in the
// component store (the built-in version for a layer without one). Any thread.
[[nodiscard]] InstalledVersions installed_versions(const std::filesystem::path& data_dir);

// "linux-appimage" when APPIMAGE is set (even empty), else "linux-deb".
[[nodiscard]] std::string_view update_asset(bool appimage_set);

// TOVRA_UPDATE_URL's value without its trailing slashes; the built-in origin
// when it is unset, not UTF-8, empty or only white space. Any thread.
[[nodiscard]] std::string update_base_url(const char* tovra_update_url);

// Starts the threads "ota" and "ota-push" for the window whose event loop
// the proxy posts to, and gives back the inbox's sending end for the page
// bridge; nothing when "ota" cannot start. A thread that cannot start is
// logged as "cannot start thread {}: {}" and left out. Main thread, once the
// engine runs.
[[nodiscard]] std::optional<runtime::Sender<DriverMsg>> start_update_system(const std::filesystem::path& data_dir,
                                                                            window_events::EventLoopProxy proxy);

}  // namespace ota
