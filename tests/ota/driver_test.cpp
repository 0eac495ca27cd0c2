// The update driver against the update server stand-in with signed
// manifests, a window that only records what it is sent, and a clock the
// test moves.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ota/driver.hpp"
#include "ota/status.hpp"
#include "runtime/threads.hpp"
#include "support/env_scope.hpp"
#include "support/manifest_signing.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_start_failure.hpp"
#include "support/update_server.hpp"
#include "support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using manifest_signing::key_from_seed;
using ota::DriverMsg;
using ota::UiIn;
using window_events::UserEvent;

// make_driver pins both of these keys, so a manifest signed by either one verifies.
const manifest_signing::TestKey PRIMARY = key_from_seed(0x31);
const manifest_signing::TestKey BACKUP = key_from_seed(0x32);
// The server path of the linux-deb manifest; checks() counts the requests made to it.
const std::string MANIFEST_PATH = test_support::manifest_path("linux-deb");

// Builds manifest JSON for a whole-app release for the given asset. Setting critical marks a
// release that the critical case below installs at once, even in ask mode.
std::string app_release(const std::string& version, bool critical = false, const std::string& asset = "linux-deb") {
    return R"({"asset":")" + asset + R"(","version":")" + version + R"(","critical":)" + (critical ? "true" : "false") +
           R"(,"app":{"version":")" + version + R"(","url":"http://127.0.0.1:9/app","sha256":"00"}})";
}

// Engine and web layers whose files are at base_url (answering 404 there).
std::string components_release(const std::string& version, const std::string& base_url) {
    // minShell and minEngine equal the built-in 0.1.5, and the automatic case below does get as
    // far as downloading these layers (it fails with HTTP 404).
    return R"({"asset":"linux-deb","version":")" + version + R"(","engine":{"version":")" + version +
           R"(","minShell":"0.1.5","url":")" + base_url + R"(/e","sha256":"00"},"web":{"version":")" + version +
           R"(","minEngine":"0.1.5","url":")" + base_url + R"(/w","sha256":"00"}})";
}

// The JSON of a status script, as the page would receive it.
std::string status_of(const std::string& script) {
    // Measures, once, the length of the text that every status script puts before its JSON. It
    // does this by taking the clear script and removing its 15-character tail, which is the clear
    // JSON plus the closing ");".
    static const std::size_t head = ota::status_script(ota::UpdateStatus{ota::UpdateStatus::Clear{}}).size() -
                                    std::string_view(R"j({"t":"clear"});)j").size();
    // For example, with a 10-character prefix, the clear script is 25 long and head is 10. A
    // 30-character script carrying the 18-character up-to-date JSON then yields substr(10, 18),
    // with the trailing ");" cut off.
    return script.substr(head, script.size() - head - 2);
}

// The window's event queue: status scripts are kept, restarts are answered
// (or not) as the test says.
class FakeWindow : public window_events::EventQueue {
public:
    // The driver thread may post while the test reads, so everything runs under the mutex. Closed
    // is checked first, so a closed window records nothing and hands the event back. Only Eval and
    // Restart events are recorded.
    std::expected<void, UserEvent> post(UserEvent event) override {
        std::lock_guard lock(mutex_);
        if (closed) return std::unexpected(std::move(event));
        if (auto* eval = std::get_if<UserEvent::Eval>(&event.value)) {
            statuses_.push_back(status_of(eval->script));
        } else if (auto* restart = std::get_if<UserEvent::Restart>(&event.value)) {
            restarts_.push_back(restart->request.version);
            // A set answer replies at once. Otherwise, when hold_restart is false, the reply is
            // destroyed along with the event when post returns, leaving the driver without an
            // answer.
            if (restart_answer) {
                (void)restart->reply.set(*restart_answer);
            } else if (hold_restart) {
                // Keeps the promise alive and unanswered, so the driver's wait can end only at its
                // restart_answer limit.
                held_.push_back(std::move(restart->reply));
            }
        }
        return {};
    }

    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> restarts() {
        std::lock_guard lock(mutex_);
        return restarts_;
    }

    // Set before the driver runs.
    bool closed = false;                                        // the loop has ended: every post is refused
    std::optional<update_store::RestartResult> restart_answer;  // nothing: no answer
    bool hold_restart = false;                                  // keep the reply open instead of dropping it

private:
    std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<std::string> restarts_;
    // Owns the replies kept open by hold_restart, so they outlive post.
    std::vector<runtime::Promise<update_store::RestartResult>> held_;
};

class Driver : public testing::Test {
protected:
    // Tests that need a separate window for each case build it here and assign it to driver.ui
    // after make_driver.
    std::shared_ptr<window_events::UiProxy> ui_of(std::shared_ptr<FakeWindow> window) const {
        return std::make_shared<window_events::UiProxy>(window_events::EventLoopProxy(std::move(window)));
    }

    // Each call creates a new channel and keeps its sender in inbox_, replacing the one from any
    // earlier call. The driver fetches from server_ over loopback with a real HttpFetcher. Its
    // clock returns now_, so a test moves time by assigning now_.
    ota::OtaDriver make_driver(ota::DriverTiming timing = {}) {
        auto [sender, receiver] = runtime::Channel<DriverMsg>::create();
        inbox_.emplace(std::move(sender));
        return ota::OtaDriver{
            .inbox = std::move(receiver),
            .data_dir = data_.path(),
            .resources_dir = data_.path() / "resources",
            .base_url = server_.base_url(),
            .asset = "linux-deb",
            .keys = manifest_signing::pinned(PRIMARY, BACKUP),
            .ui = ui_of(window_),
            .fetcher = std::make_shared<ota::HttpFetcher>(),
            .timing = timing,
            .clock = [this] { return now_; },
        };
    }

    // Writes settings with autoUpdate false. In the tests below this makes a found release be
    // announced, not installed, unless it is critical.
    void ask_mode() { test_support::write_file(data_.path() / "settings.json", R"({"port":1,"autoUpdate":false})"); }
    // Serves the linux-deb manifest signed with PRIMARY, so it passes the driver's pinned-key
    // check.
    void publish(const std::string& manifest) { server_.serve_manifest("linux-deb", manifest, PRIMARY); }
    // Each driver check makes one manifest request, so this request count is the check count.
    std::size_t checks() const { return server_.request_count(MANIFEST_PATH); }
    // Handles one page choice on the test thread itself; no driver thread runs.
    static void send(ota::OtaDriver& driver, UiIn choice) {
        ota::handle_message(driver, DriverMsg{DriverMsg::Ui{choice}});
    }

    // Not an AppImage: an app release only shows where to download it.
    test_support::EnvScope no_appimage_{"APPIMAGE", std::nullopt};
    test_support::UpdateServer server_;
    test_support::TempDir data_;
    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
    // Sender of the latest make_driver channel. Tests send through it to reach a running driver
    // thread, and reset it to close the channel, which lets the thread end.
    std::optional<runtime::Sender<DriverMsg>> inbox_;
    // Starts at the real time, so next_check stays comparable with steady_clock::now(), as the
    // stream-event test requires.
    ota::SteadyTime now_ = std::chrono::steady_clock::now();
};

TEST_F(Driver, TheUpdateSystemWithoutItsThreadLeavesTheWindowAndSaysWhy) {
    // The address comes through the environment; the expected log line below repeats it.
    const test_support::EnvScope update_url("TOVRA_UPDATE_URL", server_.base_url());
    StderrCapture captured;
    std::optional<runtime::Sender<DriverMsg>> inbox;
    {
        // Thread creation fails only while this guard lives, so the ota thread's start is the call
        // that fails. The function then returns no sender, and the log's second line gives the
        // reason.
        const test_support::ThreadStartFailure no_threads;
        inbox = ota::start_update_system(data_.path(), window_events::EventLoopProxy(window_));
    }
    EXPECT_FALSE(inbox.has_value());
    EXPECT_EQ(captured.text(), "ota: updates: 0.1.5 on linux-deb, following " + server_.base_url() +
                                   "\nota: cannot start thread ota: Resource temporarily unavailable\n");
    // The failed start made no manifest request.
    EXPECT_EQ(checks(), 0u);
}

TEST_F(Driver, APageCheckShowsUpToDateWhenNothingIsPublishedAndKeepsTheSchedule) {
    ota::OtaDriver driver = make_driver();
    // A page check runs outside the schedule, so next_check must come out unchanged.
    const ota::SteadyTime scheduled = driver.next_check;
    send(driver, UiIn::Check);
    EXPECT_EQ(checks(), 1u);
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{R"({"t":"up-to-date"})"});
    EXPECT_EQ(driver.next_check, scheduled);
    // The up-to-date result is shown to the page but not remembered for later hellos.
    EXPECT_FALSE(driver.last_status.has_value());
}

TEST_F(Driver, APageCheckShowsAFailureWithoutUrlsAndLogsTheWholeText) {
    const struct {
        test_support::Route route;
        std::string shown;
        std::string logged;
    } cases[] = {
        {{.status = 500}, "HTTP 500", "ota: check: " + server_.url(MANIFEST_PATH) + ": HTTP 500\n"},
        {{.body = manifest_signing::signed_envelope(app_release("0.2.0"), key_from_seed(0x33))},
         "signature does not verify",
         "ota: check: signature does not verify\n"},
    };
    // The 500 case logs the manifest URL but shows only "HTTP 500". The second case signs with a
    // key that is not one of the two pinned keys, so verification fails.
    for (const auto& c : cases) {
        // A fresh window for each case, so its statuses come only from this case's check.
        auto window = std::make_shared<FakeWindow>();
        server_.serve(MANIFEST_PATH, c.route);
        ota::OtaDriver driver = make_driver();
        driver.ui = ui_of(window);
        StderrCapture captured;
        send(driver, UiIn::Check);
        EXPECT_EQ(window->statuses(), std::vector<std::string>{R"({"t":"failed","error":")" + c.shown + R"("})"});
        EXPECT_EQ(captured.text(), c.logged);
    }
}

TEST_F(Driver, StreamEventsCheckAtOnceUnlessTheSameTextCameWithinTheRepeatWindow) {
    ota::OtaDriver driver = make_driver();
    const ota::SteadyTime base = now_;
    // Sets the driver's clock to base plus at, handles one event with that text, and returns the
    // running request count.
    const auto event_at = [&](std::chrono::seconds at, const std::string& text) {
        now_ = base + at;
        ota::handle_message(driver, DriverMsg{DriverMsg::Event{text}});
        return checks();
    };
    EXPECT_EQ(event_at(0s, "0.2.0"), 1u);
    const ota::SteadyTime after_first = driver.next_check;
    // The first event checked at once and pushed the scheduled check more than 3000 seconds past
    // real time.
    EXPECT_GT(after_first, std::chrono::steady_clock::now() + 3000s);
    EXPECT_EQ(event_at(5s, "0.2.0"), 1u);
    // Every arrival restarts the window.
    EXPECT_EQ(event_at(13s, "0.2.0"), 1u);
    // 24s is 11 seconds after the 13s arrival, which is past the repeat window, while 5s to 13s (8
    // seconds) was within it. Counted from 0s alone, the 13s event would already have checked.
    EXPECT_EQ(event_at(24s, "0.2.0"), 2u);
    // A different text checks at once. Then 0.2.0 at 26s checks again, because it differs from the
    // text just before it.
    EXPECT_EQ(event_at(25s, "0.3.0"), 3u);
    EXPECT_EQ(event_at(26s, "0.2.0"), 4u);
    // Event checks never bring the schedule earlier.
    EXPECT_GE(driver.next_check, after_first);
    // A poll checks regardless of the repeat window, and like events it posts nothing to the page.
    ota::handle_message(driver, DriverMsg{DriverMsg::Poll{}});
    EXPECT_EQ(checks(), 5u);
    // A scheduled check shows nothing by itself.
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{});
}

TEST_F(Driver, HelloShowsTheRememberedStatusUnlessItIsAStaleUpdatedNotice) {
    const struct {
        std::optional<ota::UpdateStatus> remembered;
        std::chrono::seconds age;
        std::vector<std::string> shown;
    } cases[] = {
        {std::nullopt, 0s, {}},
        {ota::UpdateStatus{ota::UpdateStatus::Available{"0.2.0"}}, 3600s, {R"({"t":"available","version":"0.2.0"})"}},
        {ota::UpdateStatus{ota::UpdateStatus::Updated{"0.2.0"}}, 29s, {R"({"t":"updated","version":"0.2.0"})"}},
        {ota::UpdateStatus{ota::UpdateStatus::Updated{"0.2.0"}}, 30s, {}},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<FakeWindow>();
        ota::OtaDriver driver = make_driver();
        driver.ui = ui_of(window);
        // The status is stamped age seconds before now_, the driver's present. Updated is shown at
        // 29 seconds old and dropped at 30, while Available is shown even an hour old.
        if (c.remembered) driver.last_status = ota::StampedStatus{*c.remembered, now_ - c.age};
        send(driver, UiIn::Hello);
        EXPECT_EQ(window->statuses(), c.shown);
    }
}

TEST_F(Driver, UpdateRestartIdleAndBusyWithNothingPendingDoNothing) {
    ota::OtaDriver driver = make_driver();
    // With no plan and no prepared restart, none of these choices posts a status, asks for a
    // restart or makes a request.
    for (UiIn choice : {UiIn::Update, UiIn::Restart, UiIn::Idle, UiIn::Busy}) send(driver, choice);
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{});
    EXPECT_EQ(window_->restarts(), std::vector<std::string>{});
    EXPECT_EQ(checks(), 0u);
}

TEST_F(Driver, AskModeAnnouncesAReleaseOnceAndUpdateHandsItToTheInstaller) {
    ask_mode();
    publish(app_release("0.2.0"));
    ota::OtaDriver driver = make_driver();
    StderrCapture captured;
    send(driver, UiIn::Check);
    send(driver, UiIn::Check);  // already pending: the remembered status again
    send(driver, UiIn::Hello);
    const std::string available = R"({"t":"available","version":"0.2.0"})";
    // Two checks and a hello give three identical statuses, yet the log holds one line, so the
    // repeat check does not announce the release again.
    EXPECT_EQ(window_->statuses(), (std::vector<std::string>{available, available, available}));
    // Update clears the page, shows downloading and then, outside an AppImage, a manual status
    // with the download page instead of installing.
    send(driver, UiIn::Update);
    const ota::UpdateStatus manual{ota::UpdateStatus::Manual{"0.2.0", "https://tovra.app/download"}};
    EXPECT_EQ(window_->statuses(),
              (std::vector<std::string>{available, available, available, R"({"t":"clear"})",
                                        R"({"t":"downloading","version":"0.2.0"})", ota::status_json(manual)}));
    EXPECT_EQ(captured.text(), "ota: 0.2.0 is available (updates are set to ask)\n");
    // Handing off consumes the plan; the manual status becomes what a later hello shows.
    EXPECT_FALSE(driver.pending_plan.has_value());
    ASSERT_TRUE(driver.last_status.has_value());
    EXPECT_EQ(driver.last_status->status, manual);
}

TEST_F(Driver, LaterForgetsThePlanAndTheStatusButNotAPreparedRestart) {
    ask_mode();
    publish(app_release("0.2.0"));
    ota::OtaDriver driver = make_driver();
    send(driver, UiIn::Check);
    // A prepared restart for another version, set by hand to see that Later leaves it in place.
    driver.pending_restart = update_store::RestartRequest{"0.1.9", "/opt/tovra", "/opt/tovra.new"};
    send(driver, UiIn::Later);
    EXPECT_FALSE(driver.pending_plan.has_value());
    EXPECT_FALSE(driver.last_status.has_value());
    EXPECT_TRUE(driver.pending_restart.has_value());
    // With the plan and the status gone, hello and update add nothing after the first
    // announcement.
    send(driver, UiIn::Hello);
    send(driver, UiIn::Update);
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{R"({"t":"available","version":"0.2.0"})"});
}

TEST_F(Driver, AutomaticAndCriticalReleasesAreInstalledAtOnce) {
    const ota::UpdateStatus manual{ota::UpdateStatus::Manual{"0.3.0", "https://tovra.app/download"}};
    const struct {
        bool ask;
        std::string manifest;
        std::string outcome;  // the status after "downloading"
        std::optional<ota::UpdateStatus> remembered;
    } cases[] = {
        {false, components_release("0.3.0", server_.base_url()), R"({"t":"failed","error":"HTTP 404"})", std::nullopt},
        {true, app_release("0.3.0", true), ota::status_json(manual), manual},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<FakeWindow>();
        if (c.ask) ask_mode();
        publish(c.manifest);
        ota::OtaDriver driver = make_driver();
        driver.ui = ui_of(window);
        // A scheduled poll still posts downloading and then the outcome, because it started an
        // install.
        ota::handle_message(driver, DriverMsg{DriverMsg::Poll{}});
        EXPECT_EQ(window->statuses(),
                  (std::vector<std::string>{R"({"t":"downloading","version":"0.3.0"})", c.outcome}));
        // The failed layer download is not remembered, while the manual hand-off of the critical
        // release is.
        EXPECT_EQ(driver.last_status ? std::optional(driver.last_status->status) : std::nullopt, c.remembered);
    }
}

TEST_F(Driver, RejectedReleasesAreLoggedExceptOnesThatAreNotNewer) {
    const struct {
        std::string manifest;
        std::vector<std::string> bad_this_run;
        std::string logged;
    } cases[] = {
        {app_release("0.2.0", false, "linux-appimage"), {}, "ota: 0.2.0 is not installed here: WrongAsset\n"},
        {app_release("0.1.5"), {}, ""},
        // Failed in this run: ota-state.json may not have recorded it.
        {components_release("0.3.0", server_.base_url()),
         {"engine:0.3.0", "web:0.3.0"},
         "ota: 0.3.0 is not installed here: FailedHereBefore\n"},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<FakeWindow>();
        publish(c.manifest);
        ota::OtaDriver driver = make_driver();
        driver.ui = ui_of(window);
        // Listing the engine and web layers of 0.3.0 as failed in this run makes the release
        // rejected, even when nothing persisted records it.
        driver.bad_this_run = c.bad_this_run;
        StderrCapture captured;
        send(driver, UiIn::Check);
        // The page sees up to date in every case; only the log tells a rejection from a release
        // that is not newer than the built-in 0.1.5.
        EXPECT_EQ(window->statuses(), std::vector<std::string>{R"({"t":"up-to-date"})"});
        EXPECT_EQ(captured.text(), c.logged);
    }
}

TEST_F(Driver, ARestartTheWindowDoesNotCarryOutIsLoggedAndClearsThePage) {
    const struct {
        bool closed;
        std::optional<update_store::RestartResult> answer;
        bool hold;
        std::string failure;
    } cases[] = {
        {false,
         std::unexpected(update_store::RestartError{.kind = update_store::RestartError::Kind::Restart,
                                                    .text = "move current aside: Permission denied"}),
         false, "move current aside: Permission denied"},
        {false, std::nullopt, false, "the window did not answer"},
        {false, std::nullopt, true, "the window did not answer"},
        {true, std::nullopt, false, "the app is closing"},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<FakeWindow>();
        window->closed = c.closed;
        window->restart_answer = c.answer;
        window->hold_restart = c.hold;
        // restart_answer of 200ms bounds the wait for the window's reply, so both unanswered cases
        // end quickly.
        ota::OtaDriver driver = make_driver(ota::DriverTiming{.restart_answer = 200ms});
        driver.ui = ui_of(window);
        driver.pending_restart = update_store::RestartRequest{"0.2.0", "/opt/tovra", "/opt/tovra.new"};
        StderrCapture captured;
        send(driver, UiIn::Restart);
        send(driver, UiIn::Restart);  // the failed restart is not kept
        // A single log pair across two Restart choices shows that the second found nothing to
        // restart.
        EXPECT_EQ(captured.text(), "ota: restarting into 0.2.0\nota: restart failed: " + c.failure + "\n");
        // A closed window refuses every post, so it records nothing to compare.
        if (!c.closed) {
            EXPECT_EQ(window->statuses(), std::vector<std::string>{R"({"t":"clear"})"});
            EXPECT_EQ(window->restarts(), std::vector<std::string>{"0.2.0"});
        }
        EXPECT_FALSE(driver.pending_restart.has_value());
    }
}

TEST_F(Driver, ARestartThatRemovedTheDownloadIsAFailedInstall) {
    // The Install kind changes the log to "install of ... failed" and turns the error into a
    // failed status on the page.
    window_->restart_answer =
        std::unexpected(update_store::RestartError{.kind = update_store::RestartError::Kind::Install,
                                                   .text = "record the trial: write ota-state.json: File exists"});
    ota::OtaDriver driver = make_driver();
    // Posts ready to the window, which is why ready is the first recorded status.
    ota::set_status(driver, ota::UpdateStatus{ota::UpdateStatus::Ready{"0.2.0"}});
    driver.pending_restart = update_store::RestartRequest{"0.2.0", "/opt/tovra", "/opt/tovra.new"};
    StderrCapture captured;
    send(driver, UiIn::Restart);
    EXPECT_EQ(captured.text(),
              "ota: restarting into 0.2.0\nota: install of 0.2.0 failed: record the trial: write ota-state.json: File "
              "exists\n");
    EXPECT_EQ(
        window_->statuses(),
        (std::vector<std::string>{R"({"t":"ready","version":"0.2.0"})",
                                  R"({"t":"failed","error":"record the trial: write ota-state.json: File exists"})"}));
    // A page that loads later is not offered the restart again.
    send(driver, UiIn::Hello);
    // Hello adds nothing, so the ready status does not come back after the failed install.
    EXPECT_EQ(window_->statuses().size(), 2u);
}

TEST_F(Driver, ARestartTheWindowCarriesOutEndsQuietly) {
    // An empty result is success; the only trace is the log line, with no clear status.
    window_->restart_answer = update_store::RestartResult{};
    ota::OtaDriver driver = make_driver();
    driver.pending_restart = update_store::RestartRequest{"0.2.0", "/opt/tovra", "/opt/tovra.new"};
    StderrCapture captured;
    send(driver, UiIn::Restart);
    EXPECT_EQ(captured.text(), "ota: restarting into 0.2.0\n");
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{});
}

TEST_F(Driver, WaitingForTheRestartAnswersHelloDropsTheRestAndEndsOnRestartOrTimeOut) {
    // critical_answer of 200ms is the longest this wait lasts without an answer.
    ota::OtaDriver driver = make_driver(ota::DriverTiming{.critical_answer = 200ms});
    driver.last_status = ota::StampedStatus{ota::UpdateStatus{ota::UpdateStatus::Critical{"0.2.0", 60}}, now_};
    for (const DriverMsg& message : {DriverMsg{DriverMsg::Ui{UiIn::Check}}, DriverMsg{DriverMsg::Event{"0.2.0"}},
                                     DriverMsg{DriverMsg::Ui{UiIn::Hello}}, DriverMsg{DriverMsg::Ui{UiIn::Restart}},
                                     DriverMsg{DriverMsg::Ui{UiIn::Later}}}) {
        ASSERT_TRUE(inbox_->send(message));
    }
    // Queued messages are read in order. Check and event are dropped without a request, hello
    // posts the critical status again, and restart ends the wait, leaving Later queued.
    ota::wait_for_ui_answer(driver);
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{R"({"t":"critical","version":"0.2.0","seconds":60})"});
    EXPECT_EQ(checks(), 0u);
    // "later" is still queued; with nothing else the wait ends at its limit.
    const auto start = std::chrono::steady_clock::now();
    // Later neither ends this wait nor clears last_status, so the wait runs its full 200ms.
    ota::wait_for_ui_answer(driver);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(driver.last_status.has_value());
}

// The thread itself, with real waits made short.
TEST_F(Driver, TheThreadChecksAfterTheStartDelayThenAfterEachIntervalAndEndsWithItsInbox) {
    // Both delays are 400ms, so the first scheduled check lands 400ms after start and the next one
    // 400ms after that.
    ota::OtaDriver driver = make_driver(ota::DriverTiming{.first_check = 400ms, .check_interval = 400ms});
    driver.deferred.push_back(DriverMsg{DriverMsg::Ui{UiIn::Check}});  // handled before any wait
    const auto start = std::chrono::steady_clock::now();
    auto thread = runtime::spawn_thread(
        "ota", [driver = std::move(driver)]() mutable { ota::ota_driver_thread(std::move(driver)); });
    // The page's check is answered, and the schedule has not begun.
    EXPECT_TRUE(test_support::wait_until([&] { return !window_->statuses().empty(); }, 10s));
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{R"({"t":"up-to-date"})"});
    EXPECT_EQ(checks(), 1u);
    // The second request is the first scheduled check. The earlier page check did not move it.
    ASSERT_TRUE(server_.wait_for_path(MANIFEST_PATH, 2, 10s));
    const auto first = std::chrono::steady_clock::now();
    EXPECT_GE(first - start, 400ms);
    ASSERT_TRUE(server_.wait_for_path(MANIFEST_PATH, 3, 10s));
    // The earlier request may have been seen up to one poll late.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 350ms);
    // Dropping the last sender closes the channel, which ends the thread; join must then succeed.
    inbox_.reset();
    EXPECT_TRUE(thread.join().has_value());
}

TEST_F(Driver, ThePagesChecksLeaveTheThreadsScheduleAlone) {
    // Only the first delay is shortened; a page check that reset the schedule would push the next
    // check to the default interval, past this test's 30-second wait.
    ota::OtaDriver driver = make_driver(ota::DriverTiming{.first_check = 1500ms});
    const auto start = std::chrono::steady_clock::now();
    auto thread = runtime::spawn_thread(
        "ota", [driver = std::move(driver)]() mutable { ota::ota_driver_thread(std::move(driver)); });
    ASSERT_TRUE(inbox_->send(DriverMsg{DriverMsg::Ui{UiIn::Check}}));
    ASSERT_TRUE(server_.wait_for_path(MANIFEST_PATH, 1, 10s));
    // The scheduled check still comes at the start delay, not an hour after the page's.
    ASSERT_TRUE(server_.wait_for_path(MANIFEST_PATH, 2, 30s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    inbox_.reset();
    EXPECT_TRUE(thread.join().has_value());
}

TEST(UpdateAddress, TheBaseUrlIsTheVariableWithoutTrailingSlashesOrTheBuiltInOrigin) {
    const struct {
        const char* value;
        std::string base;
    } cases[] = {
        {nullptr, "https://updates.tovra.app"},
        {"", "https://updates.tovra.app"},
        {" \t\n", "https://updates.tovra.app"},
        {"\xe3\x80\x80", "https://updates.tovra.app"},  // an ideographic space
        {"http://127.0.0.1:8080/x\xff", "https://updates.tovra.app"},
        {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
        {" http://127.0.0.1:8080/ ", " http://127.0.0.1:8080/ "},
        {"///", ""},
    };
    // Blank values, including one made only of a non-ASCII space, fall back to the built-in
    // origin, as does the value ending in a raw byte. Otherwise only trailing slashes are removed,
    // so surrounding spaces stay and "///" becomes empty.
    for (const auto& c : cases) EXPECT_EQ(ota::update_base_url(c.value), c.base) << (c.value ? c.value : "unset");
    // The asset name depends only on whether the app runs as an AppImage.
    EXPECT_EQ(ota::update_asset(true), "linux-appimage");
    EXPECT_EQ(ota::update_asset(false), "linux-deb");
}

TEST(UpdateAddress, InstalledVersionsAreTheBuiltInOnesWithoutComponents) {
    test_support::TempDir data;
    // An empty data directory has no installed layers, so each part reports the built-in 0.1.5,
    // the version the driver tests treat as current.
    const ota::InstalledVersions installed = ota::installed_versions(data.path());
    EXPECT_EQ(installed.app, "0.1.5");
    EXPECT_EQ(installed.engine, "0.1.5");
    EXPECT_EQ(installed.web, "0.1.5");
}

}  // namespace
