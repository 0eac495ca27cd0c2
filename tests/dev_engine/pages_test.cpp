/*
 * Checks what the dev engine serves to the shell: the HTML page on each address the shell loads,
 * 404 for other addresses, a page from TOVRA_WEB_DIST or the built-in one, the shell-event log and
 * the sample download. The fixture starts one engine per test and reads its port from the ready
 * line. The engine is kept in an optional so that start() can build it with the test's
 * environment.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_run.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for_file.hpp"

namespace {

using dev_engine_test::get;
using dev_engine_test::request_with_head;
using test_support::BackgroundProgram;

class DevEnginePages : public ::testing::Test {
protected:
    // PORT is always set to 0 after env is copied, replacing any value given. ASSERT_GT only
    // returns from start(), so tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop there too.
    void start(std::map<std::string, std::string> env = {}) {
        // Not the bare literal: gcc 12 at -O2 takes that assignment for an overlapping copy (-Wrestrict).
        env["PORT"] = std::string("0");
        engine.emplace(dev_engine_test::engine_run(dir.path(), env));
        port = dev_engine_test::read_ready_port(*engine);
        ASSERT_GT(port, 0);
    }

    test_support::TempDir dir;
    std::optional<BackgroundProgram> engine;
    int port = 0;
};

TEST_F(DevEnginePages, ServesThePageOnEveryAddressTheShellLoads) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<std::string> targets = {
        "/",
        "/org/local/welcome",
        "/org/local/settings",
        "/org/local/settings/account?focus=email",
        "/org/local/library?join=1",
        "/org/local/live/join?link=tovra%3A%2F%2Fjoin%2Fteam-review-twenty",
    };
    std::string expected_log;
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        auto answer = request_with_head(port, "GET", target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.head.find("Content-Type: text/html"), std::string::npos);
        // Every address must get the same page, checked by these fixed substrings.
        for (const char* part :
             {"window.ipc.postMessage", "t: \"hello\"", "\"tovra-shell\"", "__tovraShellLast", "choose-folder",
              "window.tovraPageReady", "target=\"_blank\"", "/download/sample.txt", "https://example.com/"}) {
            EXPECT_NE(answer.body.find(part), std::string::npos) << part;
        }
        // Requests are made one at a time, so the log must list them in the same order, one line
        // each.
        expected_log += "GET " + target + "\n";
    }
    const auto log = dir / "dev-engine-requests.log";
    EXPECT_EQ(test_support::wait_for_file_text(log, expected_log, dev_engine_test::WAIT_LIMIT), expected_log);
}

TEST_F(DevEnginePages, AnswersOtherAddressesWithNotFound) {
    ASSERT_NO_FATAL_FAILURE(start());
    // None of these match: a longer word after a known address, a bare prefix, a file name, or an
    // extra segment under /health.
    for (const char* target : {"/org/local/settingsx", "/org/local", "/index.html", "/health/x"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(port, target).status, 404);
    }
}

TEST_F(DevEnginePages, TakesThePageFromTheWebFolderWhenItHasOne) {
    test_support::write_file(dir / "web" / "index.html", "<p>installed web</p>");
    ASSERT_NO_FATAL_FAILURE(start({{"TOVRA_WEB_DIST", (dir / "web").string()}}));
    // The file in the web folder replaces the built-in page, here on a deep address.
    EXPECT_EQ(get(port, "/org/local/welcome").body, "<p>installed web</p>");
}

TEST_F(DevEnginePages, ServesItsBuiltInPageWhenTheWebFolderHasNone) {
    ASSERT_NO_FATAL_FAILURE(start({{"TOVRA_WEB_DIST", (dir / "missing").string()}}));
    // The expected body is read from the same resources folder the engine runs from, so the check
    // holds whatever that file contains.
    std::string built_in = test_support::read_file(std::filesystem::path(TOVRA_DEV_ENGINE_DIR) / "web" / "index.html");
    EXPECT_EQ(get(port, "/").body, built_in);
}

TEST_F(DevEnginePages, LogsTheShellEventsThePageReportsOnePerLine) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The second event contains a newline, which the log shows removed, so each event stays on one
    // line.
    for (const char* event : {R"({"t":"up-to-date"})", "{\"t\":\"failed\",\n\"error\":\"x\"}"}) {
        EXPECT_EQ(request_with_head(port, "POST", "/shell-event", {}, event).status, 204);
    }
    const std::string expected = "{\"t\":\"up-to-date\"}\n{\"t\":\"failed\",\"error\":\"x\"}\n";
    EXPECT_EQ(
        test_support::wait_for_file_text(dir / "dev-engine-shell-events.log", expected, dev_engine_test::WAIT_LIMIT),
        expected);
}

TEST_F(DevEnginePages, OffersTheSampleFileAsADownload) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto answer = request_with_head(port, "GET", "/download/sample.txt");
    EXPECT_EQ(answer.status, 200);
    // The attachment header with a file name is what makes this answer a download, and the body
    // must not be empty.
    EXPECT_NE(answer.head.find("Content-Disposition: attachment; filename=\"sample.txt\""), std::string::npos);
    EXPECT_FALSE(answer.body.empty());
}

}  // namespace
