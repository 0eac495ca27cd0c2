/*
 * Runs the built program in mcp-stdio mode under the X display, with GDK_SCALE at 1 and at 2. It
 * pings the program over standard input, then reads the environment file written into the
 * temporary home for the engine. It posts a render to the render service, using the address and
 * token found there. The picture must come back at the requested size with the red square in
 * place. Closing stdin must end the program with status 0, with only the ping's answer on stdout.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "support/decoded_image.hpp"
#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProgram;
using Json = nlohmann::json;

// The whole mode under a display: the engine the bridge starts gets the
// render service's address, and a render through it comes back whole, also
// on a display that scales every widget.
class McpStdioWithDisplay : public ::testing::TestWithParam<const char*> {};

TEST_P(McpStdioWithDisplay, ServesRendersToTheEngineWhileTheBridgeRuns) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs a display";
    test_support::TempDir home;
    test_support::ProgramRun run;
    run.program = TOVRA_BINARY;
    run.arguments = {"mcp-stdio"};
    run.environment = {{"HOME", home.path().string()},
                       {"TOVRA_HOME", home.path().string()},
                       {"TOVRA_RESOURCES", TOVRA_DEV_ENGINE_DIR},
                       {"PATH", "/usr/bin:/bin"},
                       {"DISPLAY", display},
                       {"GDK_SCALE", GetParam()}};
    BackgroundProgram bridge(run);
    bridge.write_stdin("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    // Waits up to 30 s for the line carrying id 1, which must be the empty result exactly.
    ASSERT_EQ(bridge.wait_for_line_containing(BackgroundProgram::Stream::Out, "\"id\":1", 30s),
              std::optional<std::string>(R"({"jsonrpc":"2.0","id":1,"result":{}})"));

    const Json env = Json::parse(test_support::read_file(home / "dev-engine-env.json"));
    // The engine is offered both render and browse operations.
    EXPECT_EQ(env.at("TOVRA_SHELL_OPS"), "render,browse");
    const std::string address = env.at("TOVRA_RENDER_SHELL");
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:"));
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(17)));
    test_support::LoopbackServer page([](const test_support::Request&) {
        return test_support::Reply::http(
            200,
            "<body style='margin:0;background:#00f'><div style='width:10px;height:10px;background:#f00'></div></body>",
            {{"Content-Type", "text/html"}});
    });
    // No scale is given, and the odd sizes of 101 by 51 show whether the picture is cut exactly.
    const Json body = {{"url", "http://localhost:" + std::to_string(page.port()) + "/"},
                       {"width", 101},
                       {"height", 51},
                       {"format", "png"}};
    const auto answer = http::http_request(
        port, "POST", "/render", {{"Authorization", "Bearer " + env.at("TOVRA_RENDER_SHELL_TOKEN").get<std::string>()}},
        body.dump(), 60);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const test_support::Image picture = test_support::decode_image(answer->body);
    // The size is the same under GDK_SCALE 2, so the display's scale does not enlarge the picture.
    ASSERT_EQ(picture.width, 101);
    ASSERT_EQ(picture.height, 51);
    // Keeps the first three channels, so the comparisons ignore any alpha.
    const auto rgb = [&picture](int x, int y) {
        std::vector<int> channels = picture.at(x, y);
        channels.resize(3);
        return channels;
    };
    // Inside and just outside the red square.
    const std::vector<int> red{255, 0, 0}, blue{0, 0, 255};
    EXPECT_EQ(rgb(5, 5), red);
    EXPECT_EQ(rgb(9, 9), red);
    EXPECT_EQ(rgb(11, 11), blue);
    EXPECT_EQ(rgb(15, 15), blue);

    bridge.close_stdin();
    const auto status = bridge.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    // Stdout held only the ping's answer; nothing else reached the JSON-RPC stream while the
    // render ran.
    EXPECT_EQ(bridge.output(BackgroundProgram::Stream::Out), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
}

INSTANTIATE_TEST_SUITE_P(Scales, McpStdioWithDisplay, ::testing::Values("1", "2"));

}  // namespace
