/*
 * Tests ota::install_components and ota::handle_manifest against a local update server, a
 * temporary data directory and a FakeWindow that stands in for the window's event queue. The
 * fixture starts the built-in dev engine and gives it to the window. It then builds an OtaDriver
 * whose inbox sender is shared by the test and the fake page. The driver reaches the window
 * through a UiProxy, posting Eval scripts, StopEngine requests and EngineReplaced handovers that
 * FakeWindow records. Tests check component metas and layer folders on disk, which engine answers
 * /health (via the dev engine's request log), the status scripts, stderr lines and the OTA_BUSY
 * flag.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/supervisor.hpp"
#include "http/client.hpp"
#include "ota/activation.hpp"
#include "ota/driver.hpp"
#include "ota/state.hpp"
#include "support/component_release.hpp"
#include "support/dev_engine_copy.hpp"
#include "support/stderr_capture.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "support/wait_for_file.hpp"
#include "update_store/components.hpp"
#include "update_store/shared_state.hpp"
#include "window_events/event_loop_proxy.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::EngineHandle;
using ota::DriverMsg;
using ota::UiIn;
using update_store::ComponentStatus;
using update_store::Layer;
using window_events::UserEvent;
using S = ota::UpdateStatus;
using test_support::read_file;
using test_support::tar_end;
using test_support::tar_file;

// Serves as the resources directory, from which the built-in engine is started.
const fs::path RESOURCES = TOVRA_DEV_ENGINE_DIR;
// The dev engines append one line per request to this file in the data directory; tests wait on it
// to tell which engine served /health.
constexpr const char* REQUESTS = "dev-engine-requests.log";

// The window's event queue: it handles the user events an activation posts
// as the real handler does, on the posting thread, and its page answers
// every WebReady question with `page_answer`, when it has one.
class FakeWindow : public window_events::EventQueue {
public:
    // Answer replies to each StopEngine at once; Ignore keeps the reply unset, so the stop request
    // is never answered.
    enum class OnStop { Answer, Ignore };

    // Returning the event inside unexpected hands it back as a refused post; this is how a closed
    // loop is simulated.
    std::expected<void, UserEvent> post(UserEvent event) override {
        if (closed) return std::unexpected(std::move(event));
        if (auto* eval = std::get_if<UserEvent::Eval>(&event.value)) {
            scripts.push_back(eval->script);
            // Only scripts carrying the web-ready marker get the page's reply, which goes into the
            // driver's inbox through the page's sender.
            if (page_answer && eval->script.find(R"("t":"web-ready")") != std::string::npos) {
                (void)page->send(DriverMsg{DriverMsg::Ui{*page_answer}});
            }
        } else if (auto* stop = std::get_if<UserEvent::StopEngine>(&event.value)) {
            // Records OTA_BUSY at each stop, so tests can check that the flag was raised while the
            // engine was away.
            busy_at_stop.push_back(update_store::OTA_BUSY.load());
            if (on_stop == OnStop::Ignore) {
                // The promise is stored, not set and not destroyed, so no reply arrives while the
                // fixture lives.
                unanswered.push_back(std::move(stop->reply));
                return {};
            }
            // The reply is true only when the window held a spawned engine, which it then drops; a
            // handle whose process was taken stays, and the reply is false.
            const bool spawned = engine && engine->is_spawned();
            if (spawned) engine.reset();
            stop->reply.set(spawned);
        } else if (auto* replaced = std::get_if<UserEvent::EngineReplaced>(&event.value)) {
            // The old handle is dropped before the new engine is taken in; each handover appends
            // its reload flag.
            engine.reset();
            engine = std::move(replaced->engine);
            reloads.push_back(replaced->reload);
        }
        return {};
    }

    std::optional<EngineHandle> engine;
    OnStop on_stop = OnStop::Answer;
    bool closed = false;                             // the loop has ended: every post is refused
    std::optional<runtime::Sender<DriverMsg>> page;  // the page bridge's end of the driver's inbox
    // Idle by default; reset() makes the page stay silent.
    std::optional<UiIn> page_answer = UiIn::Idle;
    std::vector<std::string> scripts;  // status scripts, in order
    std::vector<bool> reloads;         // one per EngineReplaced
    std::vector<bool> busy_at_stop;    // the update-busy flag at each StopEngine
    // Kept only to hold the ignored StopEngine replies open.
    std::vector<runtime::Promise<bool>> unanswered;
};

// The script that shows a status in the page.
template <class Status>
std::string script(Status status) {
    // Wraps one status alternative in UpdateStatus so tests can compare the exact script text the
    // driver posts.
    return ota::status_script(ota::UpdateStatus{std::move(status)});
}

class Activation : public ::testing::Test {
protected:
    // Members are initialized before this body runs, so inbox already holds the sender when the
    // page copies it. A failed start throws, because a constructor cannot use ASSERT.
    Activation() {
        // The engine the window shows before the update: the built-in one.
        runtime::Result<EngineHandle> started = engine::ensure_engine(data.path(), RESOURCES);
        if (!started) throw std::runtime_error(started.error());
        window->engine = std::move(*started);
        // Saved so an engine-only update can show that the new engine reuses the same port.
        old_port = window->engine->port();
        window->page = inbox;
    }

    runtime::Result<void> install(const std::optional<ota::EngineLayer>& engine_layer,
                                  const std::optional<ota::WebLayer>& web_layer) {
        return ota::install_components(driver, engine_layer, web_layer);
    }

    // A copy of the dev engine that reports its version, served as that version.
    ota::EngineLayer engine_release(const std::string& version) {
        // The JSON is the dev engine's config, so the copy answers as that version in the request
        // log.
        return test_support::serve_engine_release(server, version, R"({"version": ")" + version + R"("})");
    }

    std::optional<update_store::Meta> meta(Layer layer, const std::string& version) const {
        return update_store::read_meta(update_store::component_dir(data.path(), layer, version));
    }

    // The error_code overload turns a missing layer folder into an empty list instead of an
    // exception; names are sorted so tests compare in a fixed order.
    std::vector<std::string> layer_entries(Layer layer) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator(data.path() / "components" / update_store::layer_name(layer), error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The window's engine answers /health, and its request log line tells which engine it is.
    bool window_engine_answers_as(const std::string& log_line) const {
        // Fails fast if the window lost its engine or the engine is unhealthy, then waits up to 5
        // s for the log line.
        if (!window->engine || !http::engine_healthy(window->engine->port())) return false;
        const std::string log = test_support::wait_for_file_text(data / REQUESTS, log_line + "\n", 5s);
        // The result is checked against what was read, so a timed-out wait gives false.
        return log.find(log_line + "\n") != std::string::npos;
    }

    std::optional<ota::UpdateStatus> last_status() const {
        // nullopt when the driver has shown no status at all, as in a deferred web update.
        if (!driver.last_status) return std::nullopt;
        return driver.last_status->status;
    }

    test_support::TempDir data;
    test_support::UpdateServer server;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    // Must be declared before driver: the driver's initializer emplaces the sender here, which
    // needs this optional already constructed.
    std::optional<runtime::Sender<DriverMsg>> inbox;  // the page bridge's end, and the test's
    // Splits one channel: the receiver becomes the driver's inbox, and the sender is kept for the
    // test and the page. Short timings keep the waits on the page, the busy flag and the stop
    // reply brief.
    ota::OtaDriver driver = [this] {
        auto [sender, receiver] = runtime::Channel<DriverMsg>::create();
        inbox.emplace(std::move(sender));
        return ota::OtaDriver{
            .inbox = std::move(receiver),
            .data_dir = data.path(),
            .resources_dir = RESOURCES,
            .base_url = server.base_url(),
            .asset = "linux-deb",
            .keys = {},
            .ui = std::make_shared<window_events::UiProxy>(window_events::EventLoopProxy(window)),
            .fetcher = std::make_shared<ota::HttpFetcher>(),
            .timing = {.page_answer = 300ms, .busy_pause = 20ms, .busy_limit = 200ms, .stop_answer = 300ms},
        };
    }();
    std::uint16_t old_port = 0;
};

TEST_F(Activation, SwitchesToANewEngineAndWebAndConfirmsThem) {
    // The trailing "0.1.5" is the version the patch is built against, so the engine arrives as a
    // patch rather than a full download.
    const ota::EngineLayer engine_layer =
        test_support::serve_engine_release(server, "0.2.0", R"({"version": "0.2.0"})", "0.1.5");
    const std::string tar = tar_file("dist/index.html", test_support::marked_page("web-0.2.0")) +
                            tar_file("dist/app.js", "app") + tar_end();
    const ota::WebLayer web_layer = test_support::serve_web_release(server, "0.2.0", tar);
    // A leftover staging folder, which the install removes: afterwards the engine layer lists only
    // 0.2.0.
    fs::create_directories(data / "components/engine/.tmp-0.0.9-1");
    // Messages that are not the page's answer wait for the driver, in order.
    ASSERT_TRUE(inbox->send(DriverMsg{DriverMsg::Event{"news"}}));
    ASSERT_TRUE(inbox->send(DriverMsg{DriverMsg::Ui{UiIn::Hello}}));
    // Captures stderr from here on, for the download and activation log lines checked below.
    StderrCapture log;

    ASSERT_TRUE(install(engine_layer, web_layer));

    EXPECT_TRUE(window_engine_answers_as("GET /health @0.2.0"));
    EXPECT_EQ(window->reloads, std::vector<bool>{true});
    // The watchdog pauses while the engine is away.
    EXPECT_EQ(window->busy_at_stop, std::vector<bool>{true});
    EXPECT_FALSE(update_store::OTA_BUSY.load());
    EXPECT_EQ(meta(Layer::Engine, "0.2.0"), (update_store::Meta{"0.2.0", "0.1.0", ComponentStatus::confirmed}));
    EXPECT_EQ(meta(Layer::Web, "0.2.0"), (update_store::Meta{"0.2.0", "0.1.0", ComponentStatus::confirmed}));
    EXPECT_EQ(layer_entries(Layer::Engine), std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(layer_entries(Layer::Web), std::vector<std::string>{"0.2.0"});
    const fs::path engine_dir = update_store::component_dir(data.path(), Layer::Engine, "0.2.0");
    // The installed engine binary must be executable with mode 0755.
    EXPECT_EQ(fs::status(engine_dir / "tovra-engine").permissions(), fs::perms(0755));
    const fs::path web_dir = update_store::component_dir(data.path(), Layer::Web, "0.2.0");
    EXPECT_EQ(read_file(web_dir / "app.js"), "app");
    // Files under dist/ in the tarball land directly in the web folder, with no dist folder left
    // behind.
    EXPECT_FALSE(fs::exists(web_dir / "dist"));
    // The engine came as a patch against the installed one.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/engine/0.2.0.patch", "/web/0.2.0.tar.zst"}));
    // Both messages sent before the install stay queued, in order, because neither answers the
    // web-ready question.
    EXPECT_EQ(driver.deferred,
              (std::deque<DriverMsg>{DriverMsg{DriverMsg::Event{"news"}}, DriverMsg{DriverMsg::Ui{UiIn::Hello}}}));
    // The page sees WebReady first (the question), then Updating while the engine switches, then
    // Updated.
    EXPECT_EQ(window->scripts, (std::vector<std::string>{script(S::WebReady{"0.2.0"}), script(S::Updating{}),
                                                         script(S::Updated{"0.2.0"})}));
    EXPECT_EQ(last_status(), ota::UpdateStatus{S::Updated{"0.2.0"}});
    const std::string lines = log.text();
    // The logged byte count must match the size of the first served patch.
    const std::string patch_size = std::to_string(engine_layer.patches[0].size);
    EXPECT_NE(lines.find("ota: engine 0.2.0 downloaded (Patch { bytes: " + patch_size + " })\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("ota: web 0.2.0 downloaded (Full { bytes: " + std::to_string(web_layer.size) + " })\n"),
              std::string::npos);
    EXPECT_NE(lines.find("ota: hot patch 0.2.0 is running\n"), std::string::npos);
}

// A newer app left confirmed versions that this one cannot use: the version
// switched to stays in place, and the next check finds it installed.
TEST_F(Activation, NewerVersionsThisShellCannotUseLeaveTheNewOneInPlaceAndTheNextCheckDoesNothing) {
    // Three newer versions, each confirmed with a minimum of 0.9.0, are planted in both layers
    // before the check.
    for (const char* version : {"0.5.0", "0.6.0", "0.7.0"}) {
        for (const auto& [layer, main_file] : {std::pair{Layer::Engine, "tovra-engine"}, {Layer::Web, "index.html"}}) {
            const fs::path dir = update_store::component_dir(data.path(), layer, version);
            test_support::write_file(dir / main_file, "newer");
            ASSERT_TRUE(update_store::write_meta(dir, {version, "0.9.0", ComponentStatus::confirmed}));
        }
    }
    const ota::EngineLayer engine_layer = engine_release("0.2.0");
    const ota::WebLayer web_layer =
        test_support::serve_web_release(server, "0.2.0", tar_file("index.html", "<p>web</p>") + tar_end());
    const runtime::Result<ota::Manifest> manifest =
        ota::read_manifest(test_support::components_manifest("0.2.0", engine_layer, web_layer));
    ASSERT_TRUE(manifest) << manifest.error();

    // The newer folders survive the install (kept below), but the active paths point at 0.2.0, the
    // version just switched to.
    EXPECT_EQ(ota::handle_manifest(driver, *manifest), ota::ConsiderResult::Handled);
    ASSERT_TRUE(window_engine_answers_as("GET /health @0.2.0"));
    const std::vector<std::string> kept{"0.2.0", "0.5.0", "0.6.0", "0.7.0"};
    EXPECT_EQ(layer_entries(Layer::Engine), kept);
    EXPECT_EQ(layer_entries(Layer::Web), kept);
    const update_store::EnginePaths paths = update_store::active_engine_paths(data.path(), RESOURCES);
    EXPECT_EQ(paths.engine_exe, update_store::component_dir(data.path(), Layer::Engine, "0.2.0") / "tovra-engine");
    EXPECT_EQ(paths.web_dir, update_store::component_dir(data.path(), Layer::Web, "0.2.0"));
    const std::size_t downloads = server.targets().size();

    // The same manifest a second time finds 0.2.0 installed: no download, no second stop and no
    // reload.
    EXPECT_EQ(ota::handle_manifest(driver, *manifest), ota::ConsiderResult::Nothing);
    EXPECT_EQ(server.targets().size(), downloads);
    EXPECT_EQ(window->busy_at_stop.size(), 1u);  // the engine was stopped once
    EXPECT_EQ(window->reloads, std::vector<bool>{true});
}

TEST_F(Activation, AnEngineOnlyPlanAsksNoPageAndDoesNotReload) {
    // No page answer, and none is needed: only the Updating and Updated scripts are posted, and
    // there is no reload.
    window->page_answer.reset();
    ASSERT_TRUE(install(engine_release("0.2.1"), std::nullopt));
    EXPECT_TRUE(window_engine_answers_as("GET /health @0.2.1"));
    // The new engine is started on the port the built-in engine gave up.
    EXPECT_EQ(window->engine->port(), old_port);  // the saved port was free again
    EXPECT_EQ(window->reloads, std::vector<bool>{false});
    EXPECT_EQ(window->scripts, (std::vector<std::string>{script(S::Updating{}), script(S::Updated{"0.2.1"})}));
}

TEST_F(Activation, ANewEngineThatFailsHealthIsMarkedBadAndThePreviousOneComesBack) {
    const ota::EngineLayer engine_layer =
        test_support::serve_engine_release(server, "0.3.0", R"({"version": "0.3.0", "healthStatus": 500})");
    const ota::WebLayer web_layer =
        test_support::serve_web_release(server, "0.3.0", tar_file("index.html", "<p>web</p>") + tar_end());
    // Entries already listed stay listed once.
    ota::State listed;
    // web:0.3.0 is already listed, so the rollback appends only engine:0.3.0 and does not repeat
    // the web entry.
    listed.bad = {"web:0.3.0"};
    ASSERT_TRUE(ota::write_ota_state(data.path(), listed));
    StderrCapture log;

    const runtime::Result<void> result = install(engine_layer, web_layer);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "rolled back: the engine started but did not answer /health");
    EXPECT_EQ(ota::read_ota_state(data.path()).bad, (std::vector<std::string>{"web:0.3.0", "engine:0.3.0"}));
    EXPECT_EQ(meta(Layer::Engine, "0.3.0")->status, ComponentStatus::bad);
    // The web layer is marked bad together with the engine, though only the engine failed.
    EXPECT_EQ(meta(Layer::Web, "0.3.0")->status, ComponentStatus::bad);
    // The built-in engine is back in the window, the page not reloaded.
    EXPECT_TRUE(window_engine_answers_as("GET /health"));
    EXPECT_TRUE(window->engine->is_spawned());
    EXPECT_EQ(window->reloads, std::vector<bool>{false});
    EXPECT_FALSE(update_store::OTA_BUSY.load());
    // The page's status is cleared rather than left at Updating.
    EXPECT_EQ(window->scripts.back(), script(S::Clear{}));
    EXPECT_EQ(last_status(), ota::UpdateStatus{S::Clear{}});
    EXPECT_NE(log.text().find("ota: hot patch refused (engine:0.3.0, web:0.3.0): the engine started but did not "
                              "answer /health\n"),
              std::string::npos)
        << log.text();
}

TEST_F(Activation, AFailedEngineUpdateBringsBackTheInstalledEngineNotTheBuiltInOne) {
    ASSERT_TRUE(install(engine_release("0.6.0"), std::nullopt));
    ASSERT_TRUE(window_engine_answers_as("GET /health @0.6.0"));
    // Only what the engines log from now on tells which one came back.
    fs::remove(data / REQUESTS);

    const runtime::Result<void> result =
        install(test_support::serve_engine_release(server, "0.7.0", R"({"version": "0.7.0", "healthStatus": 500})"),
                std::nullopt);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "rolled back: the engine started but did not answer /health");
    EXPECT_TRUE(window_engine_answers_as("GET /health @0.6.0"));
    EXPECT_TRUE(window->engine->is_spawned());
    // The engine brought back keeps its confirmed mark; only 0.7.0 is marked bad.
    EXPECT_EQ(meta(Layer::Engine, "0.6.0")->status, ComponentStatus::confirmed);
    EXPECT_EQ(meta(Layer::Engine, "0.7.0")->status, ComponentStatus::bad);
}

TEST_F(Activation, MarksThatCannotBeWrittenAreLoggedAndTheBadVersionHoldsForTheRun) {
    // A staged engine that fails /health, whose meta.json cannot be replaced, and no ota-state.json either.
    const fs::path staged = update_store::component_dir(data.path(), Layer::Engine, "0.3.2");
    fs::create_directories(staged / "meta.json.tmp");
    test_support::write_dev_engine_copy(staged / "tovra-engine", R"({"version": "0.3.2", "healthStatus": 500})");
    test_support::write_file(staged / "meta.json", R"({"version": "0.3.2", "min": "0.1.0", "status": "staged"})");
    fs::create_directory(data / "ota-state.json.tmp");
    StderrCapture log;

    // A layer that has only a version: with nothing to fetch, the staged folder is used, and the
    // server sees no request.
    ota::EngineLayer engine_layer;
    engine_layer.version = "0.3.2";
    const runtime::Result<void> result = install(engine_layer, std::nullopt);

    EXPECT_EQ(result, runtime::fail("rolled back: the engine started but did not answer /health"));
    EXPECT_TRUE(server.targets().empty());  // the staged folder was used
    EXPECT_EQ(meta(Layer::Engine, "0.3.2")->status, ComponentStatus::staged);
    // Neither mark could be written, so the bad version is held only in driver.bad_this_run.
    EXPECT_EQ(driver.bad_this_run, std::vector<std::string>{"engine:0.3.2"});
    EXPECT_NE(log.text().find("ota: cannot mark engine:0.3.2 bad: write meta: File exists\n"
                              "ota: cannot add engine:0.3.2 to the bad list: write ota-state.json: File exists\n"),
              std::string::npos)
        << log.text();
}

TEST_F(Activation, WhenThePreviousEngineFailsTooTheWindowIsLeftWithout) {
    // The built-in engine answers /health with 500 from now on.
    test_support::write_file(data / "dev-engine.json", R"({"healthStatus": 500})");

    const runtime::Result<void> result = install(engine_release("0.3.1"), std::nullopt);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the engine started but did not answer /health; and the previous engine did not start either: the "
              "previous engine did not answer /health");
    // Both engines failed, so the window has no engine and no reload happened.
    EXPECT_FALSE(window->engine.has_value());
    EXPECT_TRUE(window->reloads.empty());
    EXPECT_FALSE(update_store::OTA_BUSY.load());
}

TEST_F(Activation, ABusyPageDefersTheSwitchAndTheNextCheckReusesTheStagedFolders) {
    // Every web-ready question is answered Busy, so the web switch is put off.
    window->page_answer = UiIn::Busy;
    const ota::EngineLayer engine_layer = engine_release("0.4.0");
    const ota::WebLayer web_layer =
        test_support::serve_web_release(server, "0.4.0", tar_file("index.html", "<p>web</p>") + tar_end());
    const std::uint16_t before = window->engine->port();
    StderrCapture log;

    ASSERT_TRUE(install(engine_layer, web_layer));

    EXPECT_NE(log.text().find("ota: the editor is busy: the web update waits for the next check.\n"),
              std::string::npos);
    // Asked again after each "busy", and nothing else said or remembered.
    EXPECT_GE(window->scripts.size(), 2u);
    // Every posted script is the web-ready question: no Updating, Updated or Clear status follows
    // a busy answer.
    EXPECT_EQ(std::count(window->scripts.begin(), window->scripts.end(), script(S::WebReady{"0.4.0"})),
              static_cast<std::ptrdiff_t>(window->scripts.size()));
    EXPECT_FALSE(last_status().has_value());
    EXPECT_EQ(meta(Layer::Engine, "0.4.0")->status, ComponentStatus::staged);
    EXPECT_EQ(meta(Layer::Web, "0.4.0")->status, ComponentStatus::staged);
    // The running engine is untouched (same port, still spawned) and was never stopped.
    EXPECT_TRUE(window->engine && window->engine->port() == before && window->engine->is_spawned());
    EXPECT_TRUE(window->busy_at_stop.empty());
    const std::size_t downloads = server.targets().size();

    // The page does not answer the next time: the switch goes ahead without a download.
    window->page_answer.reset();
    ASSERT_TRUE(install(engine_layer, web_layer));
    // The second install reuses both staged folders, so the server sees no new request.
    EXPECT_EQ(server.targets().size(), downloads);
    EXPECT_EQ(meta(Layer::Web, "0.4.0")->status, ComponentStatus::confirmed);
    EXPECT_TRUE(window_engine_answers_as("GET /health @0.4.0"));
    EXPECT_EQ(last_status(), ota::UpdateStatus{S::Updated{"0.4.0"}});
}

TEST_F(Activation, AClosedInboxEndsTheQuestionLikeABusyPage) {
    window->page_answer.reset();
    // With the page and the test holding no sender, the driver's inbox has no senders left.
    window->page.reset();
    inbox.reset();  // the last sender of the driver's inbox is gone
    const ota::WebLayer web_layer =
        test_support::serve_web_release(server, "0.4.1", tar_file("index.html", "<p>web</p>") + tar_end());
    ASSERT_TRUE(install(std::nullopt, web_layer));
    // The web update stays staged, as with a busy page, and the engine is never stopped.
    EXPECT_EQ(meta(Layer::Web, "0.4.1")->status, ComponentStatus::staged);
    EXPECT_TRUE(window->busy_at_stop.empty());
}

// One way the window can refuse the stop: a name for the trace, a change to the window, and the
// expected error.
struct Refusal {
    std::string name;
    std::function<void(FakeWindow&)> set_up;
    std::string error;
};

TEST_F(Activation, AWindowThatCannotHandTheEngineOverLeavesEverythingStaged) {
    const ota::EngineLayer engine_layer = engine_release("0.5.0");
    // As if another process had started the engine: it runs on, the window holds a reused handle.
    std::optional<engine::EngineProcess> elsewhere;
    const std::vector<Refusal> cases = {
        {"reused engine", [&](FakeWindow& w) { elsewhere = w.engine->take_process(); },
         "the engine belongs to another Tovra process: left alone"},
        {"no answer", [](FakeWindow& w) { w.on_stop = FakeWindow::OnStop::Ignore; }, "the window did not answer"},
        {"closed loop", [](FakeWindow& w) { w.closed = true; }, "the app is closing"},
    };
    // Cases run in turn on one window, and each set-up stays in effect for the cases after it.
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // Read before the set-up, so the check below proves the old engine still answers on its
        // port after the refusal.
        const std::uint16_t port = window->engine->port();
        refusal.set_up(*window);
        // Cleared per case, so nothing from an earlier case carries over into the scripts.
        window->scripts.clear();
        const runtime::Result<void> result = install(engine_layer, std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), refusal.error);
        EXPECT_EQ(meta(Layer::Engine, "0.5.0")->status, ComponentStatus::staged);
        EXPECT_TRUE(http::engine_healthy(port));
        EXPECT_FALSE(update_store::OTA_BUSY.load());
        EXPECT_EQ(last_status(), ota::UpdateStatus{S::Clear{}});
    }
    // Only the first case downloads the release; later cases find the 0.5.0 folder still staged.
    EXPECT_EQ(server.targets().size(), 1u);  // staged once, reused twice
}

}  // namespace
