// The running shell's update system with the dev engine under the test's X
// display, against the update server stand-in: what the page is told after
// its update buttons, and checks started by the update stream. The test build
// pins keys the tests can sign with; the shipped build must refuse them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/gui_env.hpp"
#include "support/manifest_signing.hpp"
#include "support/update_server.hpp"
#include "support/updating_shell.hpp"
#include "support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::GuiEnv;
using test_support::UpdateServer;
using test_support::UpdatingShell;

const std::string MANIFEST_PATH = test_support::manifest_path("linux-deb");
const manifest_signing::TestKey SHELL_KEY = manifest_signing::key_from_seed(manifest_signing::SHELL_PRIMARY_SEED);

std::string app_release(const std::string& version) {
    return R"({"asset":"linux-deb","version":")" + version + R"(","app":{"version":")" + version +
           R"(","url":"http://127.0.0.1:9/app","sha256":"00"}})";
}

TEST(UpdateEndToEnd, ThePagesCheckShowsUpToDateOrAFailureWithoutUrls) {
    GuiEnv env;
    UpdateServer server;
    UpdatingShell shell(env, server);
    shell.press("check");
    EXPECT_EQ(shell.statuses(1), std::vector<std::string>{R"({"t":"up-to-date"})"});
    server.serve_envelope(
        "linux-deb", manifest_signing::signed_envelope(app_release("0.2.0"), manifest_signing::key_from_seed(0x01)));
    shell.press("check");
    EXPECT_EQ(shell.statuses(2).size(), 2u);
    server.serve(MANIFEST_PATH, test_support::Route{.status = 500});
    shell.press("check");
    EXPECT_EQ(shell.statuses(3), (std::vector<std::string>{R"({"t":"up-to-date"})",
                                                           R"({"t":"failed","error":"signature does not verify"})",
                                                           R"({"t":"failed","error":"HTTP 500"})"}));
    const std::vector<std::string> log = env.lines("ota.log");
    const std::string full = " check: " + server.url(MANIFEST_PATH) + ": HTTP 500";
    EXPECT_TRUE(std::ranges::any_of(log, [&](const std::string& line) { return line.ends_with(full); }));
    EXPECT_TRUE(std::ranges::any_of(log, [&](const std::string& line) {
        return line.ends_with(" updates: 0.1.5 on linux-deb, following " + server.base_url());
    }));
}

TEST(UpdateEndToEnd, AskModeShowsTheNewVersionUntilLaterAndAgainAfterAReload) {
    GuiEnv env;
    test_support::write_file(env.data_dir() / "settings.json", R"({"autoUpdate":false})");
    UpdateServer server;
    server.serve_manifest("linux-deb", app_release("0.2.0"), SHELL_KEY);
    UpdatingShell shell(env, server);
    shell.press("check");
    const std::string available = R"({"t":"available","version":"0.2.0"})";
    EXPECT_EQ(shell.statuses(1), std::vector<std::string>{available});
    // The page that presses "later" first says hello and is shown the
    // remembered status; after "later" a reloaded page is shown nothing.
    shell.press("later");
    EXPECT_EQ(shell.statuses(2), (std::vector<std::string>{available, available}));
    shell.reload();
    server.serve(MANIFEST_PATH, test_support::Route{.status = 404});
    shell.press("check");
    EXPECT_EQ(shell.statuses(3), (std::vector<std::string>{available, available, R"({"t":"up-to-date"})"}));
}

TEST(UpdateEndToEnd, AStreamEventStartsACheckAtOnceButTheSameTextAgainSoonDoesNot) {
    GuiEnv env;
    UpdateServer server;
    UpdatingShell shell(env, server);
    const std::size_t before = server.request_count(MANIFEST_PATH);
    server.send_event("0.2.0");
    EXPECT_TRUE(server.wait_for_path(MANIFEST_PATH, before + 1, 3s));
    server.send_event("0.2.0");
    server.send_event("0.2.1");
    EXPECT_TRUE(server.wait_for_path(MANIFEST_PATH, before + 2, 3s));
    // The driver handles events in order, so a check for the repeat would
    // have come before the one for the new text.
    EXPECT_FALSE(server.wait_for_path(MANIFEST_PATH, before + 3, 1s));
}

TEST(UpdateEndToEnd, TheShippedBuildRefusesAManifestSignedWithTheTestKeys) {
    GuiEnv env;
    UpdateServer server;
    server.serve_manifest("linux-deb", app_release("0.2.0"), SHELL_KEY);
    UpdatingShell shell(env, server, TOVRA_BINARY);
    shell.press("check");
    EXPECT_EQ(shell.statuses(1), std::vector<std::string>{R"({"t":"failed","error":"signature does not verify"})"});
}

}  // namespace
