/*
 * Runs the update driver on its own thread. next_message hands out deferred messages first, then
 * waits on the inbox until next_check, and runs a scheduled check whenever that wait runs out.
 * handle_message sends each message to page choices, stream events or polls, and every check goes
 * through fetch and then handle_manifest. publish posts statuses to the window as script.
 * set_status also stamps the status into last_status so that republish_for_hello can replay it.
 * start_update_system builds the driver state, moves it into the "ota" thread and returns the
 * inbox sender.
 */
#include "ota/driver.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "config/settings.hpp"
#include "engine/resources.hpp"
#include "ota/apply_update.hpp"
#include "ota/log.hpp"
#include "ota/state.hpp"
#include "ota/stream.hpp"
#include "runtime/file_io.hpp"
#include "runtime/overloaded.hpp"
#include "runtime/threads.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"
#include "update_store/components.hpp"
#include "update_store/version.hpp"

namespace ota {

using update_store::restart_failed;
using update_store::RestartError;
using update_store::RestartRequest;
using update_store::RestartResult;

namespace {

using runtime::Overloaded;
using std::chrono::steady_clock;
using window_events::UserEvent;

// The last status again, for a page that just loaded; an "updated" notice
// only while it is fresh.
void republish_for_hello(OtaDriver& driver) {
    if (!driver.last_status) return;
    // Only an Updated status ages out. With updated_notice at its 30 s default, an Updated status
    // stamped 31 s ago is skipped, while any other remembered status is republished however old it
    // is.
    const bool stale_notice = std::holds_alternative<UpdateStatus::Updated>(driver.last_status->status.value) &&
                              driver.clock() - driver.last_status->at >= driver.timing.updated_notice;
    if (!stale_notice) publish(driver, driver.last_status->status);
}

// The verifier given to fetch_manifest checks envelopes against the driver's pinned keys.
runtime::Result<std::optional<Manifest>> fetch(OtaDriver& driver) {
    return fetch_manifest(*driver.fetcher, driver.base_url, driver.asset,
                          [&](std::string_view text) { return verify_envelope(text, driver.keys); });
}

// For a timer, a poll or a new stream event: nothing is shown in the page by
// the check itself, and the schedule starts over.
void scheduled_check(OtaDriver& driver) {
    runtime::Result<std::optional<Manifest>> fetched = fetch(driver);
    if (!fetched) {
        ota_log(fmt::format("check: {}", fetched.error()));
    } else if (*fetched) {
        (void)handle_manifest(driver, std::move(**fetched));
    }
    // The next check counts from the moment this one finished, after a failure too, so a slow
    // fetch or install pushes the hourly default schedule back.
    driver.next_check = steady_clock::now() + driver.timing.check_interval;
}

// The page asked: it always hears an outcome, but the schedule stays and
// the outcome is not remembered.
void page_check(OtaDriver& driver) {
    runtime::Result<std::optional<Manifest>> fetched = fetch(driver);
    if (!fetched) {
        ota_log(fmt::format("check: {}", fetched.error()));
        // The page sees the error with its addresses stripped by strip_urls; the log keeps the
        // full text.
        return publish(driver, UpdateStatus{UpdateStatus::Failed{strip_urls(fetched.error())}});
    }
    if (!*fetched) return publish(driver, UpdateStatus{UpdateStatus::UpToDate{}});
    // Nothing covers every rejection, including a release that is not newer, so the page hears up
    // to date. Handled adds nothing here, because an announcement already set its own status and
    // an install went through apply_update.
    switch (handle_manifest(driver, std::move(**fetched))) {
    case ConsiderResult::Nothing: return publish(driver, UpdateStatus{UpdateStatus::UpToDate{}});
    case ConsiderResult::AlreadyPending:
        // With no remembered status, for instance after Later reset it, the page hears nothing.
        if (driver.last_status) publish(driver, driver.last_status->status);
        return;
    case ConsiderResult::Handled: return;
    }
}

void on_stream_event(OtaDriver& driver, std::string text) {
    const SteadyTime now = driver.clock();
    // Every arrival restarts the window, so a text repeated every few
    // seconds stays a repeat.
    const bool repeat = driver.last_event && driver.last_event->text == text &&
                        now - driver.last_event->at < driver.timing.repeat_window;
    driver.last_event = StampedText{std::move(text), now};
    // Example with the default 10 s window: the same text at 0 s, 8 s and 16 s triggers one check,
    // because each arrival is measured from the previous one, not from the first.
    if (!repeat) scheduled_check(driver);
}

void on_page_choice(OtaDriver& driver, UiIn choice) {
    switch (choice) {
    case UiIn::Hello: return republish_for_hello(driver);
    case UiIn::Update: {
        // Taking the plan out first means a second Update, or an Update with no announced plan,
        // does nothing.
        std::optional<PendingPlan> pending = std::exchange(driver.pending_plan, std::nullopt);
        if (!pending) return;
        // The Available notice is cleared in the page and in last_status before the install runs,
        // so a page loading meanwhile is not offered the same update.
        set_status(driver, UpdateStatus{UpdateStatus::Clear{}});
        return apply_update(driver, pending->manifest, pending->plan);
    }
    case UiIn::Restart: {
        // Taken out before requesting, so a repeated Restart cannot request the same restart
        // twice.
        std::optional<RestartRequest> pending = std::exchange(driver.pending_restart, std::nullopt);
        if (pending) request_restart(driver, std::move(*pending));
        return;
    }
    case UiIn::Later:
        // Later forgets the announced plan and the remembered status, so a page loading afterwards
        // is shown nothing; pending_restart is kept.
        driver.pending_plan.reset();
        driver.last_status.reset();
        return;
    case UiIn::Idle:
    case UiIn::Busy: return;  // only an install waiting for the page's consent reads these
    case UiIn::Check: return page_check(driver);
    }
}

std::optional<DriverMsg> next_message(OtaDriver& driver) {
    for (;;) {
        if (!driver.deferred.empty()) {
            DriverMsg message = std::move(driver.deferred.front());
            driver.deferred.pop_front();
            return message;
        }
        // recv_until returns at next_check at the latest. Any error other than Closed is taken as
        // the deadline passing: a scheduled check runs, and the loop waits again until the new
        // next_check.
        std::expected<DriverMsg, runtime::RecvError> received = driver.inbox.recv_until(driver.next_check);
        if (received) return std::move(*received);
        if (received.error() == runtime::RecvError::Closed) return std::nullopt;
        scheduled_check(driver);
    }
}

RestartResult restart(OtaDriver& driver, RestartRequest request) {
    // The window answers through the one-shot promise sent with the request; this driver thread
    // blocks on the future.
    auto [promise, future] = runtime::OneShot<RestartResult>::create();
    runtime::Result<void> posted =
        driver.ui->send(UserEvent{UserEvent::Restart{std::move(promise), std::move(request)}});
    if (!posted) return restart_failed(RestartError::Kind::Restart, posted.error());
    // With restart_answer's 60 s default, a window that has not answered within a minute counts as
    // a failed restart of kind Restart, not as a failed install.
    std::expected<RestartResult, runtime::RecvError> answer = future.wait_for(driver.timing.restart_answer);
    if (!answer) {
        return restart_failed(RestartError::Kind::Restart, "the window did not answer");
    }
    return std::move(*answer);
}

}  // namespace

void ota_driver_thread(OtaDriver driver) {
    // With the default timing the first check comes 20 s after start, not at once.
    driver.next_check = steady_clock::now() + driver.timing.first_check;
    while (std::optional<DriverMsg> message = next_message(driver)) handle_message(driver, std::move(*message));
}

void handle_message(OtaDriver& driver, DriverMsg message) {
    std::visit(Overloaded{
                   [&](DriverMsg::Ui& ui) { on_page_choice(driver, ui.code); },
                   [&](DriverMsg::Event& event) { on_stream_event(driver, std::move(event.text)); },
                   [&](DriverMsg::Poll&) { scheduled_check(driver); },
               },
               message.value);
}

void publish(OtaDriver& driver, const UpdateStatus& status) {
    // The poster wraps each script in an Eval event and reports only whether sending it succeeded.
    const window_events::ScriptPoster post = [&driver](std::string script) {
        return driver.ui->send(UserEvent{UserEvent::Eval{std::move(script)}}).has_value();
    };
    publish_status(post, status);
}

void set_status(OtaDriver& driver, UpdateStatus status) {
    publish(driver, status);
    // Stamped with driver.clock(), the same clock republish_for_hello compares against.
    driver.last_status = StampedStatus{std::move(status), driver.clock()};
}

void wait_for_ui_answer(OtaDriver& driver) {
    // The deadline is fixed once, so dropped or answered messages do not extend the wait.
    const SteadyTime deadline = steady_clock::now() + driver.timing.critical_answer;
    for (;;) {
        std::expected<DriverMsg, runtime::RecvError> received = driver.inbox.recv_until(deadline);
        // Any receive error, a passed deadline or a closed inbox alike, ends the wait without a
        // restart.
        if (!received) return;
        const auto* ui = std::get_if<DriverMsg::Ui>(&received->value);
        if (!ui) continue;
        if (ui->code == UiIn::Restart) return;
        if (ui->code == UiIn::Hello) republish_for_hello(driver);
    }
}

void request_restart(OtaDriver& driver, RestartRequest request) {
    // Copied before the request is moved into restart, because the failed-install report still
    // needs it.
    const std::string version = request.version;
    ota_log(fmt::format("restarting into {}", version));
    const RestartResult restarted = restart(driver, std::move(request));
    if (restarted) return;
    const RestartError& failure = restarted.error();
    if (failure.kind == RestartError::Kind::Install) {
        // The page must not offer a restart into the download that is gone.
        driver.last_status.reset();
        return report_failed_install(driver, version, failure.text);
    }
    // Every other failure kind, no answer included, only clears the notice. last_status becomes
    // Clear rather than being reset.
    ota_log(fmt::format("restart failed: {}", failure.text));
    set_status(driver, UpdateStatus{UpdateStatus::Clear{}});
}

void report_failed_install(OtaDriver& driver, std::string_view version, std::string_view error) {
    ota_log(fmt::format("install of {} failed: {}", version, error));
    publish(driver, UpdateStatus{UpdateStatus::Failed{strip_urls(error)}});
}

ConsiderResult handle_manifest(OtaDriver& driver, Manifest manifest) {
    // The state is reread at each decision, and this run's bad entries are added to the in-memory
    // copy only.
    State state = read_ota_state(driver.data_dir);
    for (const std::string& entry : driver.bad_this_run) add_to_bad_list(state, entry);
    DecisionInput input{
        .asset = driver.asset,
        .installed = installed_versions(driver.data_dir),
        .bad = state.bad,
        // Read at every decision: the page may have changed it meanwhile.
        .auto_update = config::read_auto_update_setting(driver.data_dir),
        .pending_plan_version = {},
        .pending_restart_version = {},
    };
    // The pending versions let consider_manifest see what already waits; they stay empty when
    // nothing does.
    if (driver.pending_plan) input.pending_plan_version = driver.pending_plan->manifest.version;
    if (driver.pending_restart) input.pending_restart_version = driver.pending_restart->version;
    Decision decision = consider_manifest(manifest, input);
    return std::visit(
        Overloaded{
            [&](Decision::Reject& reject) {
                // NotNewer is kept out of the log, so a check that finds the current version
                // writes nothing.
                if (reject.why != Rejection::NotNewer) {
                    ota_log(fmt::format("{} is not installed here: {}", manifest.version, rejection_name(reject.why)));
                }
                return ConsiderResult::Nothing;
            },
            [](Decision::AlreadyPending&) { return ConsiderResult::AlreadyPending; },
            [&](Decision::Install& install) {
                apply_update(driver, manifest, install.plan);
                return ConsiderResult::Handled;
            },
            [&](Decision::Announce& announce) {
                ota_log(fmt::format("{} is available (updates are set to ask)", announce.version));
                set_status(driver, UpdateStatus{UpdateStatus::Available{announce.version}});
                // Kept for the page's Update choice, which takes the plan out in on_page_choice
                // and installs it.
                driver.pending_plan = PendingPlan{std::move(manifest), std::move(announce.plan)};
                return ConsiderResult::Handled;
            },
        },
        decision.value);
}

InstalledVersions installed_versions(const std::filesystem::path& data_dir) {
    const update_store::ActiveComponents active = update_store::resolve_active_components(data_dir, {});
    const auto version_of = [](const std::optional<update_store::ActiveComponent>& component) {
        return component ? component->version : std::string(update_store::APP_VERSION);
    };
    return InstalledVersions{std::string(update_store::APP_VERSION), version_of(active.engine), version_of(active.web)};
}

std::string_view update_asset(bool appimage_set) { return appimage_set ? "linux-appimage" : "linux-deb"; }

std::string update_base_url(const char* tovra_update_url) {
    const std::string_view value = tovra_update_url ? tovra_update_url : "";
    if (!runtime::is_utf8(value) || runtime::trim_white_space(value).empty()) {
        return std::string(BUILT_IN_UPDATE_ORIGIN);
    }
    // Only trailing slashes go. For example, "x/y//" keeps "x/y", and leading white space stays,
    // because the trimmed view was only tested, not used.
    return std::string(value.substr(0, value.find_last_not_of('/') + 1));
}

std::optional<runtime::Sender<DriverMsg>> start_update_system(const std::filesystem::path& data_dir,
                                                              window_events::EventLoopProxy proxy) {
    const std::string asset(update_asset(std::getenv("APPIMAGE") != nullptr));
    const std::string base_url = update_base_url(std::getenv("TOVRA_UPDATE_URL"));
    ota_log(fmt::format("updates: {} on {}, following {}", update_store::APP_VERSION, asset, base_url));
    // The receiver moves into the driver and the sender stays here, both for the stream and as the
    // return value; the driver's loop ends once every sender is gone.
    auto [sender, receiver] = create_driver_inbox();
    const std::filesystem::path resources = engine::resources_dir();
    OtaDriver driver{
        .inbox = std::move(receiver),
        .data_dir = data_dir,
        .resources_dir = resources,
        .base_url = base_url,
        .asset = asset,
        .keys = pinned_keys(),
        .ui = std::make_shared<window_events::UiProxy>(std::move(proxy)),
        .fetcher = std::make_shared<HttpFetcher>(),
    };
    // The window comes up without a thread that cannot start; without "ota"
    // nothing would read what "ota-push" sends.
    if (auto started = runtime::try_spawn_detached_thread(
            "ota", [driver = std::move(driver)]() mutable { ota_driver_thread(std::move(driver)); });
        !started) {
        // Without the driver thread nothing would read the inbox, so no sender is returned and the
        // stream is never started.
        ota_log(fmt::format("cannot start thread ota: {}", started.error()));
        return std::nullopt;
    }
    // A stream that cannot start is only logged; the driver still checks on its timer and when the
    // page asks.
    if (auto started = start_update_stream(StreamClosure{sender, base_url, asset}); !started) {
        ota_log(fmt::format("cannot start thread ota-push: {}", started.error()));
    }
    return sender;
}

}  // namespace ota
