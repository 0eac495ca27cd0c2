/*
 * Runs the dev engine as a child program in a temporary folder and checks it from outside: its
 * ready line on stdout, its answers to /health, its exit codes and stderr lines, and the log and
 * environment files it writes in its working folder. The DevEngine fixture starts each engine with
 * the test token added and reads the port from the first stdout line. Tests that change knobs
 * write the folder's knobs file before starting the engine. Copies of the engine carry their own
 * knobs, which take precedence over the folder's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine_run.hpp"
#include "http/client.hpp"
#include "support/dev_engine_copy.hpp"
#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for_file.hpp"
#include "support/wait_until.hpp"

namespace {

using dev_engine_test::get;
using dev_engine_test::WAIT_LIMIT;
using test_support::BackgroundProgram;
using test_support::read_file;
using test_support::wait_for_file_text;
using test_support::write_file;
using Env = std::map<std::string, std::string>;
using Stream = BackgroundProgram::Stream;

// Passed as TOVRA_MCP_TOKEN to every engine that start() launches.
const std::string TOKEN(64, 'a');

// The engine's exit code once it ended within the limit; nothing while it
// still runs or after a signal.
std::optional<int> exit_code(BackgroundProgram& engine, std::chrono::milliseconds limit = WAIT_LIMIT) {
    std::optional<runtime::ExitStatus> status = engine.wait_exit(limit);
    return status ? status->code() : std::nullopt;
}

class DevEngine : public ::testing::Test {
protected:
    // The token is set after the caller's env is copied, so it always replaces any TOVRA_MCP_TOKEN
    // given. With the default PORT of 0 the engine still reports a real port on its ready line.
    BackgroundProgram start(Env env = {{"PORT", "0"}}) {
        env["TOVRA_MCP_TOKEN"] = TOKEN;
        return BackgroundProgram(dev_engine_test::engine_run(dir.path(), env));
    }

    // A copy of the engine with knobs on its last line, started like the original.
    BackgroundProgram start_copy(std::string_view knobs_json) {
        // The copy sits in a subfolder of dir, but the run keeps dir as its working folder, so it
        // still reads dir's knobs file and writes its logs there.
        const std::filesystem::path copy = dir / "copy" / "tovra-engine";
        std::filesystem::create_directories(copy.parent_path());
        test_support::write_dev_engine_copy(copy, knobs_json);
        // Unlike start(), this run sets no TOVRA_MCP_TOKEN; only the program path differs from
        // what engine_run gives.
        test_support::ProgramRun run = dev_engine_test::engine_run(dir.path(), {{"PORT", "0"}});
        run.program = copy;
        return BackgroundProgram(run);
    }

    // Only takes effect for engines started afterwards, which is why every test calls it before
    // start().
    void set_knobs(const std::string& json) { write_file(dir / "dev-engine.json", json); }

    // The port of the ready line; fails the test when there is none.
    int ready_port(BackgroundProgram& engine) {
        // read_ready_port gives 0 for a missing or malformed line; the EXPECT records the failure
        // while 0 is still returned to the caller.
        int port = dev_engine_test::read_ready_port(engine);
        EXPECT_GT(port, 0) << "no ready line";
        return port;
    }

    std::string request_log() { return (dir / "dev-engine-requests.log").string(); }

    test_support::TempDir dir;
};

TEST_F(DevEngine, AnnouncesItsPortAndAnswersHealthOk) {
    BackgroundProgram engine = start();
    int port = ready_port(engine);
    ASSERT_GT(port, 0);

    auto answer = get(port, "/health");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "ok");
    // The engine appends one "METHOD target" line per request to its request log. The file is
    // polled rather than read once, because the test cannot know when the line is written.
    EXPECT_NE(wait_for_file_text(request_log(), "GET /health\n", WAIT_LIMIT).find("GET /health\n"), std::string::npos);
}

TEST_F(DevEngine, ListensOnThePortItWasGiven) {
    // The port from ClosedPort is given to the engine explicitly, and the ready line must report
    // that same number.
    const test_support::ClosedPort free;
    int port = free.port();
    BackgroundProgram engine = start({{"PORT", std::to_string(port)}});
    EXPECT_EQ(ready_port(engine), port);
}

TEST_F(DevEngine, RefusesAPortThatIsNotANumber) {
    // Both a non-numeric value and one above 65535 are refused. Each exits with code 2, writes one
    // exact stderr line and prints nothing on stdout.
    for (const std::string port : {"abc", "70000"}) {
        SCOPED_TRACE(port);
        BackgroundProgram engine = start({{"PORT", port}});
        EXPECT_EQ(exit_code(engine), 2);
        EXPECT_EQ(engine.wait_for_end(Stream::Err, WAIT_LIMIT),
                  "dev-engine: PORT is not a port number: " + port + "\n");
        EXPECT_EQ(engine.wait_for_end(Stream::Out, WAIT_LIMIT), "");
    }
}

TEST_F(DevEngine, TakesAnotherPortWhenItsPortIsBusy) {
    const test_support::ClosedPort free;
    const int busy_port = free.port();
    // The holder keeps busy_port in use for the whole test, so the second engine's reported port
    // must differ from it.
    BackgroundProgram holder = start({{"PORT", std::to_string(busy_port)}});
    ASSERT_EQ(ready_port(holder), busy_port);
    BackgroundProgram engine = start({{"PORT", std::to_string(busy_port)}});
    const int port = ready_port(engine);
    EXPECT_NE(port, busy_port);
}

TEST_F(DevEngine, ExitsWithZeroAndLogsWhenStdinCloses) {
    BackgroundProgram engine = start();
    ready_port(engine);
    engine.close_stdin();
    EXPECT_EQ(exit_code(engine), 0);
    // The events log holds exactly this one line, so the engine writes nothing else there before
    // exiting.
    EXPECT_EQ(read_file(dir / "dev-engine-events.log"), "stdin closed\n");
}

TEST_F(DevEngine, KeepsServingAfterStdinClosesWhenToldToIgnoreIt) {
    set_knobs(R"({"ignoreStdin": true})");
    BackgroundProgram engine = start();
    int port = ready_port(engine);
    engine.close_stdin();
    EXPECT_EQ(wait_for_file_text(dir / "dev-engine-events.log", "stdin closed\n", WAIT_LIMIT), "stdin closed\n");
    EXPECT_EQ(get(port, "/health").status, 200);
    // A zero wait checks, without blocking, that the engine is still running after stdin closed.
    EXPECT_FALSE(engine.wait_exit(std::chrono::milliseconds(0)).has_value());
}

TEST_F(DevEngine, ExitsEarlyWithTheCodeAndOutputItWasGiven) {
    set_knobs(R"({"exitEarly": {"code": 3, "output": "engine broke\nsecond line\n"}})");
    BackgroundProgram engine = start();
    EXPECT_EQ(exit_code(engine), 3);
    EXPECT_EQ(engine.wait_for_end(Stream::Out, WAIT_LIMIT), "engine broke\nsecond line\n");
    // The given output appears on both stdout and stderr. Since stdout equals it exactly, no ready
    // line was printed.
    EXPECT_EQ(engine.wait_for_end(Stream::Err, WAIT_LIMIT), "engine broke\nsecond line\n");
}

TEST_F(DevEngine, WritesItsEnvironmentWorkingFolderAndPid) {
    BackgroundProgram engine =
        start({{"PORT", "0"}, {"TOVRA_DATA", "/data/here"}, {"TOVRA_PROFILE", "desktop"}, {"ODD", "a=b"}});
    ready_port(engine);
    auto env = nlohmann::json::parse(read_file(dir / "dev-engine-env.json"));
    EXPECT_EQ(env["PORT"], "0");
    EXPECT_EQ(env["TOVRA_DATA"], "/data/here");
    EXPECT_EQ(env["TOVRA_PROFILE"], "desktop");
    EXPECT_EQ(env["TOVRA_MCP_TOKEN"], TOKEN);
    EXPECT_EQ(env["ODD"], "a=b");
    // Compared with the canonical path of the temp folder, so the engine must report its resolved
    // working folder.
    EXPECT_EQ(env["cwd"], std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(env["pid"], engine.pid());
}

TEST_F(DevEngine, AnswersHealthWithTheStatusItWasGiven) {
    set_knobs(R"({"healthStatus": 503})");
    BackgroundProgram engine = start();
    EXPECT_EQ(get(ready_port(engine), "/health").status, 503);
}

TEST_F(DevEngine, ACopyTakesTheKnobsOnItsLastLineOverTheWorkingFolders) {
    set_knobs(R"({"healthStatus": 503, "readyDelayMs": 1})");
    // The copy's healthStatus 500 takes precedence over the folder's 503, and its version tags
    // each request-log line with "@0.2.0".
    BackgroundProgram engine = start_copy(R"({"version": "0.2.0", "healthStatus": 500})");
    EXPECT_EQ(get(ready_port(engine), "/health").status, 500);
    EXPECT_NE(wait_for_file_text(request_log(), "GET /health @0.2.0\n", WAIT_LIMIT).find("GET /health @0.2.0\n"),
              std::string::npos);
}

TEST_F(DevEngine, ACopyWithBadKnobsRunsOnTheWorkingFoldersWithOneStderrLine) {
    set_knobs(R"({"healthStatus": 503})");
    // An empty version makes the copy's knobs invalid. The engine falls back to the folder's 503
    // and reports one stderr line.
    BackgroundProgram engine = start_copy(R"({"version": ""})");
    EXPECT_EQ(get(ready_port(engine), "/health").status, 503);
    engine.close_stdin();
    EXPECT_EQ(exit_code(engine), 0);
    const std::string errors = engine.wait_for_end(Stream::Err, WAIT_LIMIT).value_or("");
    EXPECT_EQ(errors.rfind("dev-engine: ignoring the knobs in ", 0), 0u) << errors;
    // Counting newlines checks that exactly one stderr line was written over the engine's whole
    // run.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
}

TEST_F(DevEngine, ServesWithoutAReadyLineWhenToldToSkipIt) {
    set_knobs(R"({"skipReady": true})");
    const test_support::ClosedPort free;
    // The port must be fixed here, because with skipReady there is no ready line to read a chosen
    // port from.
    std::uint16_t port = free.port();
    BackgroundProgram engine = start({{"PORT", std::to_string(port)}});
    // Without a ready line the only sign of life is an answer.
    EXPECT_TRUE(test_support::wait_until([&] { return http::engine_healthy(port); }, WAIT_LIMIT));
    engine.close_stdin();
    EXPECT_EQ(exit_code(engine), 0);
    // Stdout stays empty for the whole run, confirming that no ready line was printed.
    EXPECT_EQ(engine.wait_for_end(Stream::Out, WAIT_LIMIT), "");
}

TEST_F(DevEngine, DelaysTheReadyLineByTheTimeItWasGiven) {
    set_knobs(R"({"readyDelayMs": 300})");
    auto started = std::chrono::steady_clock::now();
    BackgroundProgram engine = start();
    ready_port(engine);
    // Timed from before the launch, so process start-up only adds to the elapsed time and cannot
    // make the check pass early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(DevEngine, PrintsALineOfInvalidUtf8BeforeTheReadyLine) {
    set_knobs(R"({"invalidUtf8": true})");
    BackgroundProgram engine = start();
    // The first stdout line is the invalid one, holding a 0xff byte; the ready line must still
    // follow as the next line.
    std::optional<std::string> first = dev_engine_test::next_stdout_line(engine);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find('\xff'), std::string::npos);
    EXPECT_GT(ready_port(engine), 0);
}

TEST_F(DevEngine, IgnoresABadControlFileWithOneStderrLine) {
    // Each content breaks one rule: not JSON, not an object, a wrong type, a negative delay, an
    // unknown key, or a wrong type inside exitEarly. In every case the engine still starts, exits
    // 0 when stdin closes and writes one stderr line beginning "dev-engine: ignoring ".
    const std::vector<std::string> bad_files = {
        "not json",
        "[1]",
        R"({"skipReady": "yes"})",
        R"({"readyDelayMs": -1})",
        R"({"healthStatus": 200, "unknown": 1})",
        R"({"exitEarly": {"code": 3, "output": 7}})",
    };
    for (const auto& content : bad_files) {
        SCOPED_TRACE(content);
        set_knobs(content);
        BackgroundProgram engine = start();
        EXPECT_GT(ready_port(engine), 0);
        engine.close_stdin();
        EXPECT_EQ(exit_code(engine), 0);
        std::string errors = engine.wait_for_end(Stream::Err, WAIT_LIMIT).value_or("");
        EXPECT_EQ(errors.rfind("dev-engine: ignoring ", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    }
}

}  // namespace
