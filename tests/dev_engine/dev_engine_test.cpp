#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using dev_engine_test::EngineRun;
using dev_engine_test::http_request;
using test_support::read_file;
using test_support::write_file;

const std::string TOKEN(64, 'a');
const std::string BEARER = "Authorization: Bearer " + TOKEN;

class DevEngine : public ::testing::Test {
protected:
    EngineRun start(std::vector<std::string> env = {"PORT=0"}) {
        env.push_back("TOVRA_MCP_TOKEN=" + TOKEN);
        return EngineRun::start(dir.path(), env);
    }

    void set_knobs(const std::string& json) { write_file(dir / "dev-engine.json", json); }

    // The port of the ready line; fails the test when there is none.
    int ready_port(EngineRun& engine) {
        int port = dev_engine_test::read_ready_port(engine);
        EXPECT_GT(port, 0) << "no ready line";
        return port;
    }

    std::string request_log() { return (dir / "dev-engine-requests.log").string(); }

    test_support::TempDir dir;
};

TEST_F(DevEngine, AnnouncesItsPortAndAnswersHealthOk) {
    EngineRun engine = start();
    int port = ready_port(engine);
    ASSERT_GT(port, 0);

    auto answer = http_request(port, "GET", "/health");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "ok");
    EXPECT_NE(dev_engine_test::wait_for_text(request_log(), "GET /health\n").find("GET /health\n"),
              std::string::npos);
}

TEST_F(DevEngine, ListensOnThePortItWasGiven) {
    int port = dev_engine_test::free_port();
    EngineRun engine = start({"PORT=" + std::to_string(port)});
    EXPECT_EQ(ready_port(engine), port);
}

TEST_F(DevEngine, RefusesAPortItCannotUse) {
    int busy_port = dev_engine_test::free_port();
    EngineRun holder = start({"PORT=" + std::to_string(busy_port)});
    ASSERT_EQ(ready_port(holder), busy_port);
    struct PortCase {
        std::string port;
        int code;
        std::string error;
    };
    const PortCase cases[] = {
        {"abc", 2, "dev-engine: PORT is not a port number: abc\n"},
        {"70000", 2, "dev-engine: PORT is not a port number: 70000\n"},
        {std::to_string(busy_port), 1, "dev-engine: cannot listen on 127.0.0.1:" + std::to_string(busy_port) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EngineRun engine = start({"PORT=" + c.port});
        EXPECT_EQ(engine.wait_exit(), c.code);
        EXPECT_EQ(engine.read_stderr_rest(), c.error);
        EXPECT_EQ(engine.read_stdout_rest(), "");
    }
}

TEST_F(DevEngine, ExitsWithZeroAndLogsWhenStdinCloses) {
    EngineRun engine = start();
    ready_port(engine);
    engine.close_stdin();
    EXPECT_EQ(engine.wait_exit(), 0);
    EXPECT_EQ(read_file(dir / "dev-engine-events.log"), "stdin closed\n");
}

TEST_F(DevEngine, KeepsServingAfterStdinClosesWhenToldToIgnoreIt) {
    set_knobs(R"({"ignoreStdin": true})");
    EngineRun engine = start();
    int port = ready_port(engine);
    engine.close_stdin();
    EXPECT_EQ(dev_engine_test::wait_for_text(dir / "dev-engine-events.log", "stdin closed\n"), "stdin closed\n");
    EXPECT_EQ(http_request(port, "GET", "/health").status, 200);
    EXPECT_FALSE(engine.wait_exit(std::chrono::milliseconds(0)).has_value());
}

TEST_F(DevEngine, ExitsEarlyWithTheCodeAndOutputItWasGiven) {
    set_knobs(R"({"exitEarly": {"code": 3, "output": "engine broke\nsecond line\n"}})");
    EngineRun engine = start();
    EXPECT_EQ(engine.wait_exit(), 3);
    EXPECT_EQ(engine.read_stdout_rest(), "engine broke\nsecond line\n");
    EXPECT_EQ(engine.read_stderr_rest(), "engine broke\nsecond line\n");
}

TEST_F(DevEngine, WritesItsEnvironmentWorkingFolderAndPid) {
    EngineRun engine = start({"PORT=0", "TOVRA_DATA=/data/here", "TOVRA_PROFILE=desktop", "ODD=a=b"});
    ready_port(engine);
    auto env = nlohmann::json::parse(read_file(dir / "dev-engine-env.json"));
    EXPECT_EQ(env["PORT"], "0");
    EXPECT_EQ(env["TOVRA_DATA"], "/data/here");
    EXPECT_EQ(env["TOVRA_PROFILE"], "desktop");
    EXPECT_EQ(env["TOVRA_MCP_TOKEN"], TOKEN);
    EXPECT_EQ(env["ODD"], "a=b");
    EXPECT_EQ(env["cwd"], std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(env["pid"], engine.pid());
}

TEST_F(DevEngine, AnswersHealthWithTheStatusItWasGiven) {
    set_knobs(R"({"healthStatus": 503})");
    EngineRun engine = start();
    EXPECT_EQ(http_request(ready_port(engine), "GET", "/health").status, 503);
}

TEST_F(DevEngine, ServesWithoutAReadyLineWhenToldToSkipIt) {
    set_knobs(R"({"skipReady": true})");
    int port = dev_engine_test::free_port();
    EngineRun engine = start({"PORT=" + std::to_string(port)});
    // Without a ready line the only sign of life is an answer.
    auto deadline = std::chrono::steady_clock::now() + dev_engine_test::WAIT_LIMIT;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        status = http_request(port, "GET", "/health").status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status, 200);
    engine.close_stdin();
    EXPECT_EQ(engine.wait_exit(), 0);
    EXPECT_EQ(engine.read_stdout_rest(), "");
}

TEST_F(DevEngine, DelaysTheReadyLineByTheTimeItWasGiven) {
    set_knobs(R"({"readyDelayMs": 300})");
    auto started = std::chrono::steady_clock::now();
    EngineRun engine = start();
    ready_port(engine);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(DevEngine, PrintsALineOfInvalidUtf8BeforeTheReadyLine) {
    set_knobs(R"({"invalidUtf8": true})");
    EngineRun engine = start();
    std::optional<std::string> first = engine.read_stdout_line();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find('\xff'), std::string::npos);
    EXPECT_GT(ready_port(engine), 0);
}

TEST_F(DevEngine, IgnoresABadControlFileWithOneStderrLine) {
    const std::vector<std::string> bad_files = {
        "not json", "[1]", R"({"skipReady": "yes"})", R"({"readyDelayMs": -1})",
        R"({"healthStatus": 200, "unknown": 1})", R"({"exitEarly": {"code": 3, "output": 7}})",
    };
    for (const auto& content : bad_files) {
        SCOPED_TRACE(content);
        set_knobs(content);
        EngineRun engine = start();
        EXPECT_GT(ready_port(engine), 0);
        engine.close_stdin();
        EXPECT_EQ(engine.wait_exit(), 0);
        std::string errors = engine.read_stderr_rest();
        EXPECT_EQ(errors.rfind("dev-engine: ignoring ", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    }
}

}  // namespace
