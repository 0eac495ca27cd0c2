// The running shell replacing its engine and web interface from the update
// server stand-in, under the test's X display: a new engine and web version
// switched in and kept, a new engine that fails and is rolled back, web
// archives that are refused, and an engine that belongs to another process.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "ota/state.hpp"
#include "support/component_release.hpp"
#include "support/gui_env.hpp"
#include "support/loopback_server.hpp"
#include "support/manifest_signing.hpp"
#include "support/process_signals.hpp"
#include "support/run_program.hpp"
#include "support/tar_builder.hpp"
#include "support/update_server.hpp"
#include "support/wait_until.hpp"
#include "support/x_display.hpp"
#include "update_store/components.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::BackgroundProgram;
using test_support::GuiEnv;
using test_support::tar_end;
using test_support::tar_file;
using test_support::UpdateServer;
using update_store::ComponentStatus;
using update_store::Layer;

// Used only by Shell's constructor, for the first update stream and the first page load. Later
// waits use STEP_LIMIT.
constexpr auto START_LIMIT = 60s;  // WebKit's first start under a loaded test machine is slow
constexpr auto STEP_LIMIT = 30s;
// Files under the test environment that the tests read back line by line: the requests the engine
// received, and the reports the page posted to /shell-event.
constexpr const char* REQUESTS = "dev-engine-requests.log";
constexpr const char* SHELL_EVENTS = "dev-engine-shell-events.log";
constexpr const char* STREAM_PATH = "/api/update/stream";
// Signs every manifest that publish serves.
const manifest_signing::TestKey SHELL_KEY = manifest_signing::key_from_seed(manifest_signing::SHELL_PRIMARY_SEED);

// The page of the built-in web interface: it reports what the shell tells
// it, lets a web update go ahead at once, and leaves a mark when it loads.
constexpr const char* BUILT_IN_PAGE = R"(<!doctype html>
<html><body><p>built-in</p>
<script>
function post(message) { window.ipc.postMessage(JSON.stringify(message)); }
addEventListener("tovra-shell", function (event) {
  var detail = event.detail;
  // The answer waits for the report, which the engine switch would cut short.
  fetch("/shell-event", { method: "POST", body: JSON.stringify(detail) }).then(function () {
    if (detail.t === "web-ready") post({ t: "idle" });
  });
});
post({ t: "hello" });
fetch("/health?web=built-in");
</script>
</body></html>
)";

// Matches by suffix, so whatever comes before the text on a line is ignored. The texts passed to
// logged begin with a space for that reason.
bool has_line_ending(const std::vector<std::string>& lines, const std::string& end) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.ends_with(end); });
}

// The test build of the shell following the stand-in, its first page shown.
class Shell {
public:
    // streams_ is read before the program starts, so the wait needs one stream more than that. A
    // second Shell in the same test therefore waits for its own stream and is not satisfied by the
    // first shell's. Throws when the stream or the built-in page's health request does not show up
    // in time.
    Shell(const GuiEnv& env, const UpdateServer& server)
        : env_(env), streams_(server.request_count(STREAM_PATH)), program_(env.program_run(TOVRA_TEST_BINARY)) {
        if (!server.wait_for_path(STREAM_PATH, streams_ + 1, START_LIMIT)) throw std::runtime_error("no update stream");
        if (!env.wait_for_line(REQUESTS, "GET /health?web=built-in", START_LIMIT)) throw std::runtime_error("no page");
    }

    // Closes the window as a window manager would; true when the shell then exited 0.
    bool close() {
        // Finds the window by its title and by this shell's pid, so a window left over from
        // another process does not match.
        const auto window = x_.wait_for_window("Tovra", program_.pid(), STEP_LIMIT);
        if (!window) return false;
        x_.request_close(*window);
        const auto status = program_.wait_exit(STEP_LIMIT);
        // False on a timeout as well as on a nonzero exit code.
        return status && status->code() == 0;
    }

    // Waits for a line of ota.log that ends with the text.
    bool logged(const std::string& end) const {
        // Reads ota.log again on every poll, so lines written after the call are seen.
        return test_support::wait_until([&] { return has_line_ending(env_.lines("ota.log"), end); }, STEP_LIMIT);
    }

private:
    const GuiEnv& env_;
    const std::size_t streams_;  // update streams opened before this shell started
    BackgroundProgram program_;
    test_support::XDisplay x_;
};

class HotPatchEndToEnd : public ::testing::Test {
protected:
    // Every shell in this fixture loads BUILT_IN_PAGE and checks the fixture's server for updates.
    HotPatchEndToEnd() {
        env.use_page(BUILT_IN_PAGE);
        env.set("TOVRA_UPDATE_URL", server.base_url());
    }

    // Either layer may be nullopt. The archive test publishes web alone and the foreign-engine
    // test publishes engine alone.
    void publish(const std::string& version, const std::optional<ota::EngineLayer>& engine_layer,
                 const std::optional<ota::WebLayer>& web_layer) {
        server.serve_manifest("linux-deb", test_support::components_manifest(version, engine_layer, web_layer),
                              SHELL_KEY);
    }

    std::optional<ComponentStatus> status(Layer layer, const std::string& version) const {
        return update_store::component_status(env.data_dir(), layer, version);
    }

    // The engine records its environment in this file. The tests read its pid and its
    // TOVRA_WEB_DIST.
    nlohmann::json engine_env() const {
        return nlohmann::json::parse(test_support::read_file(env.data_dir() / "dev-engine-env.json"));
    }

    GuiEnv env;
    UpdateServer server;
};

TEST_F(HotPatchEndToEnd, ANewEngineAndWebReplaceTheRunningOnesAndAreStartedAgainNextTime) {
    const ota::EngineLayer engine_layer =
        test_support::serve_engine_release(server, "0.2.0", R"({"version": "0.2.0"})", "0.1.5");
    // A build folder packed whole: index.html sits one level down.
    const std::string tar = test_support::tar_folder("dist/") +
                            tar_file("dist/index.html", test_support::marked_page("web-0.2.0")) + tar_end();
    publish("0.2.0", engine_layer, test_support::serve_web_release(server, "0.2.0", tar));
    const std::string new_page = "GET /health?web=web-0.2.0 @0.2.0";
    {
        Shell shell(env, server);
        // Read before the update, so the old engine's pid can later be checked to be gone.
        const int old_engine = engine_env()["pid"].get<int>();
        server.send_event("0.2.0");
        ASSERT_TRUE(env.wait_for_line(REQUESTS, new_page, STEP_LIMIT));
        EXPECT_TRUE(shell.logged(" hot patch 0.2.0 is running"));
        const std::vector<std::string> told = env.lines(SHELL_EVENTS);
        // Counting rather than just searching also catches a report sent twice.
        EXPECT_TRUE(std::ranges::count(told, R"({"t":"downloading","version":"0.2.0"})") == 1);
        EXPECT_TRUE(std::ranges::count(told, R"({"t":"web-ready","version":"0.2.0"})") == 1);
        EXPECT_EQ(status(Layer::Engine, "0.2.0"), ComponentStatus::confirmed);
        EXPECT_EQ(status(Layer::Web, "0.2.0"), ComponentStatus::confirmed);
        // The engine came as a patch, and the old one is gone.
        EXPECT_EQ(server.request_count("/engine/0.2.0.patch"), 1u);
        EXPECT_EQ(server.request_count("/engine/0.2.0.zst"), 0u);
        EXPECT_FALSE(test_support::process_exists(old_engine));
        ASSERT_TRUE(shell.close());
    }
    Shell again(env, server);
    EXPECT_TRUE(
        test_support::wait_until([&] { return std::ranges::count(env.lines(REQUESTS), new_page) == 2; }, STEP_LIMIT));
    EXPECT_EQ(engine_env()["TOVRA_WEB_DIST"],
              update_store::component_dir(env.data_dir(), Layer::Web, "0.2.0").string());
    EXPECT_TRUE(again.close());
}

TEST_F(HotPatchEndToEnd, ANewEngineThatFailsItsHealthCheckIsRolledBackAndNotOfferedAgain) {
    const ota::EngineLayer engine_layer =
        test_support::serve_engine_release(server, "0.3.0", R"({"version": "0.3.0", "healthStatus": 500})");
    const std::string tar = tar_file("index.html", test_support::marked_page("web-0.3.0")) + tar_end();
    publish("0.3.0", engine_layer, test_support::serve_web_release(server, "0.3.0", tar));
    Shell shell(env, server);
    server.send_event("0.3.0");
    ASSERT_TRUE(shell.logged(" install of 0.3.0 failed: rolled back: the engine started but did not answer /health"));
    EXPECT_EQ(status(Layer::Engine, "0.3.0"), ComponentStatus::bad);
    EXPECT_EQ(status(Layer::Web, "0.3.0"), ComponentStatus::bad);
    // A failed install marks both layers of the version bad, engine first.
    EXPECT_EQ(ota::read_ota_state(env.data_dir()).bad, (std::vector<std::string>{"engine:0.3.0", "web:0.3.0"}));
    // The built-in engine serves the page again: the failure reached the page through it.
    const std::string failed = R"({"t":"failed","error":"rolled back: the engine started but did not answer /health"})";
    ASSERT_TRUE(env.wait_for_line(SHELL_EVENTS, failed, STEP_LIMIT));
    const std::vector<std::string> requests = env.lines(REQUESTS);
    // Searches from the end for the last report the page posted.
    const auto last_report = std::ranges::find_if(requests.rbegin(), requests.rend(), [](const std::string& line) {
        return line.starts_with("POST /shell-event");
    });
    ASSERT_NE(last_report, requests.rend());
    // A bare request line, without the " @0.2.0" kind of suffix the new engine added in the first
    // test. This shows the last report reached an engine without such a version.
    EXPECT_EQ(*last_report, "POST /shell-event");
    EXPECT_EQ(engine_env()["TOVRA_WEB_DIST"], (env.root() / "resources/web").string());
    // Stopped: the window's first engine, then the one that failed.
    EXPECT_EQ(env.lines("dev-engine-events.log"), (std::vector<std::string>{"stdin closed", "stdin closed"}));

    // Offering the same version again is refused with FailedHereBefore. The .zst count stays at 1,
    // so nothing was downloaded a second time.
    server.send_event("0.3.0 again");
    EXPECT_TRUE(shell.logged(" 0.3.0 is not installed here: FailedHereBefore"));
    EXPECT_EQ(server.request_count("/engine/0.3.0.zst"), 1u);
    EXPECT_TRUE(shell.close());
}

TEST_F(HotPatchEndToEnd, WebArchivesWithLinksSpecialFilesOrOutsidePathsAreRefused) {
    const fs::path outside = env.root() / "outside.txt";
    const std::string index = tar_file("index.html", "<p>web</p>");
    // Builds an archive holding index.html plus one entry of the given tar type that names
    // index.html as its link target.
    const auto typed = [&](char type) {
        return index + test_support::tar_header_block({.type = type, .name = "entry", .linkname = "index.html"}) +
               tar_end();
    };
    const std::string link_text = "the archive holds a link or a special file";
    const std::string outside_text = "the archive reaches outside its folder";
    const std::vector<std::pair<std::string, std::string>> archives = {
        {typed('2'), link_text},
        {typed('1'), link_text},
        {typed('6'), link_text},
        {typed('3'), link_text},
        {typed('7'), link_text},
        {index + tar_file(outside.string(), "x") + tar_end(), outside_text},
        {index + tar_file("../../outside.txt", "x") + tar_end(), outside_text},
    };
    Shell shell(env, server);
    for (std::size_t i = 0; i < archives.size(); ++i) {
        // For example, i = 5 gives "0.4.5". Each archive gets its own version, and SCOPED_TRACE
        // tags any failure with it.
        const std::string version = "0.4." + std::to_string(i);
        SCOPED_TRACE(version);
        publish(version, std::nullopt, test_support::serve_web_release(server, version, archives[i].first));
        server.send_event(version);
        EXPECT_TRUE(shell.logged(" install of " + version + " failed: " + archives[i].second));
        // After every refusal the web folder must still be empty, so no partly unpacked archive is
        // left behind.
        EXPECT_TRUE(fs::is_empty(env.data_dir() / "components/web"));
        // Checks both targets: the absolute path to outside.txt, and the relative
        // "../../outside.txt" resolved from the components folder.
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(env.data_dir() / "components/outside.txt"));
    }
    EXPECT_TRUE(shell.close());
}

TEST_F(HotPatchEndToEnd, AnEngineStartedByAnotherProcessIsLeftAlone) {
    // Another process's engine, recorded in settings.json, which the window then reuses.
    fs::create_directories(env.data_dir());
    // Gives a port number for the other engine to listen on.
    const test_support::ClosedPort free;
    const std::uint16_t port = free.port();
    const std::string token(64, 'c');
    test_support::ProgramRun other;
    other.program = fs::path(TOVRA_DEV_ENGINE_DIR) / "tovra-engine";
    other.environment = {{"PORT", std::to_string(port)},
                         {"TOVRA_MCP_TOKEN", token},
                         {"TOVRA_WEB_DIST", (env.root() / "resources/web").string()}};
    other.working_dir = env.data_dir();
    BackgroundProgram engine(other);
    // Waits for the engine to be healthy before settings.json points at it, so the shell finds a
    // live engine to reuse.
    ASSERT_TRUE(test_support::wait_until([&] { return http::engine_healthy(port); }, STEP_LIMIT));
    test_support::write_file(env.data_dir() / "settings.json",
                             R"({"port":)" + std::to_string(port) + R"(,"token":")" + token + R"("})");
    publish("0.5.0", test_support::serve_engine_release(server, "0.5.0", R"({"version": "0.5.0"})"), std::nullopt);

    Shell shell(env, server);
    server.send_event("0.5.0");
    EXPECT_TRUE(shell.logged(" install of 0.5.0 failed: the engine belongs to another Tovra process: left alone"));
    // Staged, not bad: the release was fetched, but the switch stopped before the engine was
    // touched.
    EXPECT_EQ(status(Layer::Engine, "0.5.0"), ComponentStatus::staged);
    EXPECT_TRUE(http::engine_healthy(port));
    EXPECT_TRUE(shell.close());
    // Still running once the window's connections are gone.
    EXPECT_TRUE(test_support::wait_until([&] { return http::engine_healthy(port); }, STEP_LIMIT));
    // No stop was recorded, unlike the two "stdin closed" lines in the rollback test.
    EXPECT_EQ(env.lines("dev-engine-events.log"), std::vector<std::string>{});
}

}  // namespace
