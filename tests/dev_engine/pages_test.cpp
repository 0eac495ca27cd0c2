#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using dev_engine_test::EngineRun;
using dev_engine_test::http_request;

class DevEnginePages : public ::testing::Test {
protected:
    void start(std::vector<std::string> env = {}) {
        env.push_back("PORT=0");
        engine.emplace(EngineRun::start(dir.path(), env));
        port = dev_engine_test::read_ready_port(*engine);
        ASSERT_GT(port, 0);
    }

    test_support::TempDir dir;
    std::optional<EngineRun> engine;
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
        auto answer = http_request(port, "GET", target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.head.find("Content-Type: text/html"), std::string::npos);
        for (const char* part : {"window.ipc.postMessage", "t: \"hello\"", "\"tovra-shell\"", "__tovraShellLast",
                                 "choose-folder", "window.tovraPageReady", "target=\"_blank\"",
                                 "/download/sample.txt", "https://example.com/"}) {
            EXPECT_NE(answer.body.find(part), std::string::npos) << part;
        }
        expected_log += "GET " + target + "\n";
    }
    EXPECT_EQ(dev_engine_test::wait_for_text(dir / "dev-engine-requests.log", expected_log), expected_log);
}

TEST_F(DevEnginePages, AnswersOtherAddressesWithNotFound) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* target : {"/org/local/settingsx", "/org/local", "/index.html", "/health/x"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(http_request(port, "GET", target).status, 404);
    }
}

TEST_F(DevEnginePages, TakesThePageFromTheWebFolderWhenItHasOne) {
    test_support::write_file(dir / "web" / "index.html", "<p>installed web</p>");
    ASSERT_NO_FATAL_FAILURE(start({"TOVRA_WEB_DIST=" + (dir / "web").string()}));
    EXPECT_EQ(http_request(port, "GET", "/org/local/welcome").body, "<p>installed web</p>");
}

TEST_F(DevEnginePages, ServesItsBuiltInPageWhenTheWebFolderHasNone) {
    ASSERT_NO_FATAL_FAILURE(start({"TOVRA_WEB_DIST=" + (dir / "missing").string()}));
    std::string built_in = test_support::read_file(std::filesystem::path(TOVRA_DEV_ENGINE_DIR) / "web" / "index.html");
    EXPECT_EQ(http_request(port, "GET", "/").body, built_in);
}

TEST_F(DevEnginePages, OffersTheSampleFileAsADownload) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto answer = http_request(port, "GET", "/download/sample.txt");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Disposition: attachment; filename=\"sample.txt\""), std::string::npos);
    EXPECT_FALSE(answer.body.empty());
}

}  // namespace
