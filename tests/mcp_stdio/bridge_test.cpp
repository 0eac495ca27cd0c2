/*
 * Runs the built binary in mcp-stdio mode as a child process, feeds JSON-RPC lines on its stdin
 * and checks what comes out on stdout. The bridge either talks to a loopback fake engine, whose
 * port and token are written into a temporary home, or starts the dev engine found under
 * TOVRA_DEV_ENGINE_DIR. The fake picks its reply from markers in the posted body, so each input
 * line chooses the HTTP answer it gets. Later tests read the engine's recorded environment and
 * event log from the home directory to check starting, stopping, restarting after a kill, and one
 * engine shared by two bridges.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "http/client.hpp"
#include "runtime/file_io.hpp"
#include "support/loopback_server.hpp"
#include "support/process_signals.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProgram;
using test_support::LoopbackServer;
using test_support::Reply;
using test_support::Request;

// Written into the engine settings and expected back in the Authorization header.
const std::string TOKEN(64, 'c');

// Answers by the marker inside the posted line; echoes the line otherwise.
Reply fake_engine(const Request& request) {
    const std::string& body = request.body;
    const auto has = [&body](std::string_view marker) { return body.find(marker) != std::string::npos; };
    if (has("s202")) return Reply::http(202, R"({"ignored":true})");
    if (has("blank")) return Reply::http(200, "  \n");
    if (has("e401")) return Reply::http(401, "{}");
    if (has("e204")) return Reply::http(204, "");
    if (has("ba")) return Reply::http(200, "{ \"b\" : 1, \"a\" : [2, \"\\u00e9\"] }  ");
    if (has("stray")) return Reply::http(200, "{\"a\":1} x");
    if (has("sse")) return Reply::http(200, "event: message\ndata: {}\n\n");
    if (has("drop")) return Reply::close();
    if (has("nest")) return Reply::http(200, "{ \"a\" : " + std::string(300, '[') + std::string(300, ']') + " }");
    return Reply::http(200, body);
}

// Splits on '\n' without a final empty piece. A tail with no line end gets "<no line end>"
// appended, so "a\nb" gives {"a", "b<no line end>"} and a missing newline shows up in comparisons.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// The id is inserted as raw JSON text ("12", "null") and the message is not escaped.
std::string error_line(std::string_view id, std::string_view message) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":-32000,"message":")" +
           std::string(message) + "\"}}";
}

// Nothing listens on the port any more, so the next post cannot connect. A
// failed health probe does not show that: a killed process's sockets are
// closed one at a time, so a probe can be reset by the dying engine while its
// listener still takes connections, which it then resets too.
bool refuses_connections(std::uint16_t port) {
    return http::health_status(port) == std::unexpected(http::err_connect(runtime::os_error_text(ECONNREFUSED)));
}

class McpStdio : public ::testing::Test {
protected:
    // The child's environment is only what is listed: HOME and TOVRA_HOME both point at the
    // temporary home and PATH is narrowed. ASAN_OPTIONS is passed on when set. A nullopt input
    // leaves stdin to be written later through BackgroundProgram.
    test_support::ProgramRun bridge_run(std::optional<std::string> input) {
        test_support::ProgramRun run;
        run.program = TOVRA_BINARY;
        run.arguments = {"mcp-stdio"};
        run.environment = {{"HOME", home_.path().string()},
                           {"TOVRA_HOME", home_.path().string()},
                           {"TOVRA_RESOURCES", resources_.string()},
                           {"PATH", "/usr/bin:/bin"}};
        if (const char* asan = std::getenv("ASAN_OPTIONS")) run.environment["ASAN_OPTIONS"] = asan;
        run.stdin_text = std::move(input);
        run.timeout = 60s;
        return run;
    }

    test_support::ProgramOutput run_bridge(const std::string& input) {
        return test_support::run_program(bridge_run(input));
    }

    // Points the bridge at the fake's port. Tests that skip this use the dev engine under
    // resources_.
    void use_fake_engine() { ASSERT_TRUE(config::write_engine_settings(home_.path(), fake_.port(), TOKEN)); }

    [[nodiscard]] nlohmann::json engine_env() const {
        return nlohmann::json::parse(test_support::read_file(home_ / "dev-engine-env.json"));
    }

    test_support::TempDir home_;
    // ReportsAnEngineThatCannotStart reassigns this before running the bridge.
    std::filesystem::path resources_ = TOVRA_DEV_ENGINE_DIR;
    LoopbackServer fake_{fake_engine};
};

struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> output;
};

class McpStdioLines : public McpStdio, public ::testing::WithParamInterface<LineCase> {};

// Even replies that carry errors must end with exit code 0 and nothing on stderr.
TEST_P(McpStdioLines, WriteWhatTheEngineAnswers) {
    use_fake_engine();
    const auto result = run_bridge(GetParam().input);
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(lines_of(result.out), GetParam().output);
    EXPECT_EQ(result.err, "");
}

const std::string NOT_JSON = "Tovra answered with something that is not JSON: ";

// Failures for requests with no id, or for a batch, produce no line, while a null id gets an error
// with id null. 202 and a blank 200 produce nothing. An invalid UTF-8 line ends the run, so id 11
// is never answered. A dropped connection gives an error, and the next line is still served.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpStdioLines,
    ::testing::Values(
        // clang-format off
        LineCase{"Echoed", "{\"jsonrpc\":\"2.0\",\"id\":1, \"x\" : [1,2]}\n", {R"({"jsonrpc":"2.0","id":1,"x":[1,2]})"}},
        LineCase{"NoIdRefused", "{\"e401\":1}\n", {}},
        LineCase{"NullIdRefused", "{\"id\":null,\"e401\":1}\n", {error_line("null", "Tovra refused the request (HTTP 401).")}},
        LineCase{"BatchRefused", "[{\"id\":1,\"e401\":1}]\n", {}},
        LineCase{"Accepted202", "{\"id\":2,\"s202\":1}\n", {}},
        LineCase{"Blank200", "{\"id\":3,\"blank\":1}\n", {}},
        LineCase{"MembersKeepTheirOrder", "{\"id\":5,\"ba\":1}\n", {R"({"b":1,"a":[2,"é"]})"}},
        LineCase{"LastLineWithoutEnd", "{\"id\":6}\n{\"id\":7}", {R"({"id":6})", R"({"id":7})"}},
        LineCase{"CarriageReturnDropped", "{\"id\":8}\r\n", {R"({"id":8})"}},
        LineCase{"WhiteSpaceLinesSkipped", "  \n\t\n\xe3\x80\x80\n\n{\"id\":9}\n", {R"({"id":9})"}},
        LineCase{"InvalidUtf8Ends", "{\"id\":10}\n{\"id\":\"\xff\"}\n{\"id\":11}\n", {R"({"id":10})"}},
        LineCase{"EngineDropsTheConnection", "{\"id\":12,\"drop\":1}\n{\"id\":13}\n",
                 {error_line("12", "Tovra's engine is not answering: the engine did not answer with HTTP"), R"({"id":13})"}}),
    // clang-format on
    [](const auto& test) { return std::string(test.param.name); });

// A 204 with no body, JSON followed by stray text, and an event-stream body each become an error
// that keeps the request's id and adds detail after the prefix.
TEST_F(McpStdio, DescribesABodyThatIsNotJson) {
    use_fake_engine();
    const auto result = run_bridge("{\"id\":4,\"e204\":1}\n{\"id\":\"s\",\"stray\":1}\n{\"id\":[],\"sse\":1}\n");
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    for (const std::string& line : lines) {
        const auto reply = nlohmann::ordered_json::parse(line);
        EXPECT_EQ(reply.at("error").at("code"), -32000);
        EXPECT_TRUE(reply.at("error").at("message").get<std::string>().starts_with(NOT_JSON)) << line;
        EXPECT_GT(reply.at("error").at("message").get<std::string>().size(), NOT_JSON.size());
    }
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[1]).at("id"), "s");
}

// Blank lines are not posted and the CR is stripped, but the body keeps its spacing and escapes
// exactly.
TEST_F(McpStdio, PostsTheLineByteForByteWithTheEngineHeaders) {
    use_fake_engine();
    const std::string line = "{\"id\":1,  \"t\":\"\\u00e9\t\" }";
    ASSERT_EQ(run_bridge("\n   \n" + line + "\r\n").exit_code(), 0);
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/mcp");
    EXPECT_EQ(requests[0].body, line);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + TOKEN);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json, text/event-stream");
}

TEST_F(McpStdio, PassesALongLineIntact) {
    use_fake_engine();
    // About 10 MiB without whitespace, so the echoed reply must match the input byte for byte.
    const std::string line = "{\"id\":1,\"pad\":\"" + std::string(10 * 1024 * 1024, 'p') + "\"}";
    const auto result = run_bridge(line + "\n");
    EXPECT_EQ(result.out, line + "\n");
}

// The bridge builds no document, so depth costs it nothing: a refused
// request with deep params still gets its error reply, and a deep answer
// passes as it is.
TEST_F(McpStdio, TakesJsonOfAnyDepth) {
    use_fake_engine();
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    const std::string answer = R"({"a":)" + std::string(300, '[') + std::string(300, ']') + "}";
    const auto result = run_bridge("{\"id\":77,\"params\":" + deep + ",\"e401\":1}\n{\"id\":2,\"nest\":1}\n");
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{error_line("77", "Tovra refused the request (HTTP 401)."), answer}));
}

// Without use_fake_engine the bridge starts the dev engine. The ping gets a result and the
// notification gets no line. The event log shows the engine ended through its stdin closing, and
// TOVRA_RENDER_SHELL is not set in its environment.
TEST_F(McpStdio, StartsTheEngineAndStopsItAtTheEndOfInput) {
    // clang-format off
    const auto result = run_bridge("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    // clang-format on
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(lines_of(result.out), std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{}})"});
    EXPECT_EQ(test_support::read_file(home_ / "dev-engine-events.log"), "stdin closed\n");
    EXPECT_FALSE(engine_env().contains("TOVRA_RENDER_SHELL"));
}

// With an empty resources directory no engine can start. The request with an id gets an error, and
// the line without an id gets none, so exactly one line comes out.
TEST_F(McpStdio, ReportsAnEngineThatCannotStart) {
    test_support::TempDir empty;
    resources_ = empty.path();
    const auto result = run_bridge("{\"id\":\"a\"}\n{\"no\":\"id\"}\n");
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const auto reply = nlohmann::ordered_json::parse(lines[0]);
    EXPECT_EQ(reply.at("id"), "a");
    EXPECT_TRUE(reply.at("error").at("message").get<std::string>().starts_with("Tovra could not start its engine. "))
        << lines[0];
}

// Waits for the first reply before reading the engine's pid, so the engine is already up. After
// the kill it waits until the port refuses connections, so the second ping reaches a dead engine
// instead of racing a dying one. The second answer must come from a new pid.
TEST_F(McpStdio, RestartsAnEngineThatWasKilledBetweenTwoLines) {
    BackgroundProgram bridge(bridge_run(std::nullopt));
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    bridge.write_stdin(ping);
    ASSERT_TRUE(bridge.wait_for_line_containing(BackgroundProgram::Stream::Out, "\"id\":1", 20s));
    const int first = engine_env().at("pid");
    // Where the bridge posts: the port the engine announced, not always its PORT.
    const auto settings = config::read_engine_settings(home_.path());
    ASSERT_TRUE(settings);
    ASSERT_TRUE(test_support::signal_own_process(first, SIGKILL));
    ASSERT_TRUE(test_support::wait_until([&] { return refuses_connections(settings->port); }, 20s));
    bridge.write_stdin("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    const auto second = bridge.wait_for_line_containing(BackgroundProgram::Stream::Out, "\"id\":2", 20s);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_NE(engine_env().at("pid").get<int>(), first);
    bridge.close_stdin();
    const auto status = bridge.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
}

}  // namespace

namespace {

// The readyDelayMs setting slows the dev engine's start, so both pings arrive while one start is
// still under way.
TEST_F(McpStdio, TwoBridgesThatNeedAnEngineAtOnceShareOne) {
    // A slow ready line keeps the first start going while the second bridge asks.
    test_support::write_file(home_ / "dev-engine.json", R"({"readyDelayMs": 500})");
    BackgroundProgram first(bridge_run(std::nullopt));
    BackgroundProgram second(bridge_run(std::nullopt));
    first.write_stdin("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    second.write_stdin("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(first.wait_for_line_containing(BackgroundProgram::Stream::Out, "\"id\":1", 20s),
              R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(second.wait_for_line_containing(BackgroundProgram::Stream::Out, "\"id\":2", 20s),
              R"({"jsonrpc":"2.0","id":2,"result":{}})");
    // Closing stdin on both bridges lets each exit, and each must exit with code 0.
    for (BackgroundProgram* bridge : {&first, &second}) {
        bridge->close_stdin();
        const auto status = bridge->wait_exit(20s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 0) << bridge->output(BackgroundProgram::Stream::Err);
    }
    // Only the bridge that started the engine stops it; a second engine
    // would have logged its own stop.
    EXPECT_EQ(test_support::read_file(home_ / "dev-engine-events.log"), "stdin closed\n");
}

}  // namespace
