#include "ota/activation.hpp"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "http/client.hpp"
#include "ota/log.hpp"
#include "ota/staging.hpp"
#include "ota/state.hpp"
#include "update_store/components.hpp"
#include "update_store/shared_state.hpp"

namespace ota {

using update_store::ComponentStatus;
using update_store::EnginePaths;
using update_store::Layer;
using update_store::StagedComponent;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using engine::EngineHandle;
using window_events::UserEvent;

constexpr std::string_view BUSY_MESSAGE = "the editor is busy: the web update waits for the next check.";

enum class PageAnswer { GoOn, Wait };

// The first line, without a carriage return before its end.
std::string_view first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

std::string entry_of(const StagedComponent& component) {
    return bad_list_entry(update_store::layer_name(component.layer), component.version);
}

// One round: WebReady, then the page's answer within the limit. Other
// messages are set aside for the driver.
std::optional<PageAnswer> one_question(OtaDriver& driver, const std::string& version) {
    publish(driver, UpdateStatus{UpdateStatus::WebReady{version}});
    const Clock::time_point deadline = Clock::now() + driver.timing.page_answer;
    for (;;) {
        std::expected<DriverMsg, runtime::RecvError> message = driver.inbox.recv_until(deadline);
        if (!message) return message.error() == runtime::RecvError::Timeout ? PageAnswer::GoOn : PageAnswer::Wait;
        if (const auto* ui = std::get_if<DriverMsg::Ui>(&message->value)) {
            if (ui->code == UiIn::Idle) return PageAnswer::GoOn;
            if (ui->code == UiIn::Busy) return std::nullopt;
        }
        driver.deferred.push_back(std::move(*message));
    }
}

// Asks until the page lets the switch go on (or does not answer), or stays
// busy past the limit.
PageAnswer ask_page(OtaDriver& driver, const std::string& version) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (const std::optional<PageAnswer> answer = one_question(driver, version)) return *answer;
        if (Clock::now() - start > driver.timing.busy_limit) return PageAnswer::Wait;
        std::this_thread::sleep_for(driver.timing.busy_pause);
    }
}

// Asks the window to stop the engine it spawned, and waits for it to be gone.
runtime::Result<void> stop_window_engine(OtaDriver& driver) {
    auto [promise, future] = runtime::OneShot<bool>::create();
    TRY(driver.ui->send(UserEvent{UserEvent::StopEngine{std::move(promise)}}));
    const std::expected<bool, runtime::RecvError> stopped = future.wait_for(driver.timing.stop_answer);
    if (!stopped) return runtime::fail("the window did not answer");
    if (!*stopped) return runtime::fail("the engine belongs to another Tovra process: left alone");
    return {};
}

// An engine on these paths that answers /health; an unhealthy one is
// stopped (its handle dropped) and reported with `unhealthy`.
runtime::Result<EngineHandle> start_healthy(OtaDriver& driver, const EnginePaths& paths, std::string_view unhealthy) {
    EngineHandle handle =
        TRY(engine::with_engine_lock(driver.data_dir, driver.resources_dir, paths, driver.timing.engine_start));
    if (!http::engine_healthy(handle.port())) return runtime::fail(std::string(unhealthy));
    return handle;
}

// Leftover staging folders of any process, once an activation went through.
void remove_staging_leftovers(const fs::path& data_dir, Layer layer) {
    std::error_code error;
    for (fs::directory_iterator it(update_store::layer_dir(data_dir, layer), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(update_store::STAGING_PREFIX)) {
            update_store::remove_path(it->path());
        }
    }
}

void mark(const fs::path& data_dir, const std::vector<StagedComponent>& staged, ComponentStatus status) {
    for (const StagedComponent& component : staged) {
        ota_log_failure(fmt::format("mark {} {}", entry_of(component), update_store::status_name(status)),
                        update_store::set_component_status(data_dir, component.layer, component.version, status));
    }
}

void confirm(const fs::path& data_dir, const std::vector<StagedComponent>& staged) {
    mark(data_dir, staged, ComponentStatus::confirmed);
    update_store::prune_components(data_dir);
    remove_staging_leftovers(data_dir, Layer::Engine);
    remove_staging_leftovers(data_dir, Layer::Web);
}

// The driver keeps the entries too, so that a bad list ota-state.json could
// not record still holds for the rest of this run.
void mark_bad(OtaDriver& driver, const std::vector<std::string>& entries, const std::vector<StagedComponent>& staged) {
    mark(driver.data_dir, staged, ComponentStatus::bad);
    driver.bad_this_run.insert(driver.bad_this_run.end(), entries.begin(), entries.end());
    ota_log_failure(fmt::format("add {} to the bad list", fmt::join(entries, ", ")),
                    update_ota_state(driver.data_dir, [&entries](State& state) {
                        bool added = false;
                        for (const std::string& entry : entries) added |= add_to_bad_list(state, entry);
                        return added;
                    }));
}

// The new engine did not come up: its versions go on the bad list, and the
// installed engine, else the built-in one, is brought back to the window.
runtime::Result<void> roll_back(OtaDriver& driver, const std::vector<StagedComponent>& staged,
                                const std::string& error) {
    std::vector<std::string> entries;
    for (const StagedComponent& component : staged) entries.push_back(entry_of(component));
    ota_log(fmt::format("hot patch refused ({}): {}", fmt::join(entries, ", "), first_line(error)));
    mark_bad(driver, entries, staged);
    const EnginePaths candidates[] = {
        update_store::component_paths(driver.resources_dir,
                                      update_store::resolve_active_components(driver.data_dir, {})),
        update_store::component_paths(driver.resources_dir, update_store::ActiveComponents{}),
    };
    std::string last_error;
    for (const EnginePaths& paths : candidates) {
        runtime::Result<EngineHandle> previous =
            start_healthy(driver, paths, "the previous engine did not answer /health");
        if (!previous) {
            last_error = std::move(previous.error());
            continue;
        }
        TRY(driver.ui->send(UserEvent{UserEvent::EngineReplaced{std::move(*previous), false}}));
        return runtime::fail(fmt::format("rolled back: {}", first_line(error)));
    }
    return runtime::fail(fmt::format("{}; and the previous engine did not start either: {}", error, last_error));
}

// With the update-busy flag set: the window's engine out, the new one in.
runtime::Result<void> replace_engine(OtaDriver& driver, const std::vector<StagedComponent>& staged, bool reload) {
    TRY(stop_window_engine(driver));
    const EnginePaths paths = update_store::component_paths(
        driver.resources_dir, update_store::resolve_active_components(driver.data_dir, staged));
    runtime::Result<EngineHandle> started =
        start_healthy(driver, paths, "the engine started but did not answer /health");
    if (!started) return roll_back(driver, staged, started.error());
    confirm(driver.data_dir, staged);
    return driver.ui->send(UserEvent{UserEvent::EngineReplaced{std::move(*started), reload}});
}

runtime::Result<void> switch_engine(OtaDriver& driver, const std::vector<StagedComponent>& staged,
                                    const std::string& version, bool reload) {
    set_status(driver, UpdateStatus{UpdateStatus::Updating{}});
    // The watchdog must not restart the engine it sees stopped meanwhile.
    update_store::OTA_BUSY.store(true);
    const runtime::Result<void> replaced = replace_engine(driver, staged, reload);
    update_store::OTA_BUSY.store(false);
    if (!replaced) {
        set_status(driver, UpdateStatus{UpdateStatus::Clear{}});
        return replaced;
    }
    ota_log(fmt::format("hot patch {} is running", version));
    set_status(driver, UpdateStatus{UpdateStatus::Updated{version}});
    return {};
}

}  // namespace

runtime::Result<void> install_components(OtaDriver& driver, const std::optional<EngineLayer>& engine_layer,
                                         const std::optional<WebLayer>& web_layer) {
    if (!engine_layer && !web_layer) return {};
    std::vector<StagedComponent> staged;
    if (engine_layer) {
        TRY(stage_engine(driver.data_dir, driver.resources_dir, *driver.fetcher, *engine_layer));
        staged.push_back({Layer::Engine, engine_layer->version});
    }
    if (web_layer) {
        TRY(stage_web(driver.data_dir, *driver.fetcher, *web_layer));
        staged.push_back({Layer::Web, web_layer->version});
        if (ask_page(driver, web_layer->version) == PageAnswer::Wait) {
            ota_log(BUSY_MESSAGE);
            return {};
        }
    }
    const std::string& version = web_layer ? web_layer->version : engine_layer->version;
    return switch_engine(driver, staged, version, web_layer.has_value());
}

}  // namespace ota
