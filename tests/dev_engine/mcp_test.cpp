/*
 * Checks the dev engine's /mcp endpoint. A table of JSON-RPC requests, each with or without an
 * Authorization header, is posted to one engine started with a known token, and each answer's
 * status and body are compared. A second test starts an engine with no token and expects even a
 * request with an empty bearer token to be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_run.hpp"
#include "http/client.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::BackgroundProgram;

// Given to the engine as TOVRA_MCP_TOKEN. The "wrong token" row uses another character at the same
// length of 64, so only the content can cause the refusal.
const std::string TOKEN(64, 'b');

struct McpCase {
    const char* name;
    std::string authorization;  // the whole header line, or empty for none
    std::string body;
    int status;
    std::string expected;  // the whole answer body, or a part of it when !exact
    // When false, expected only has to appear somewhere in the body; rows use this where the rest
    // of the answer is not pinned down.
    bool exact = true;
};

const std::string GOOD = "Authorization: Bearer " + TOKEN;
const std::string INITIALIZE = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";

// Rows run in order against one engine. Without the token or the "Bearer " scheme the answer is
// 401. A request without an id gets 202 and an empty body. A body that is not JSON gets 400 with a
// parse error and a null id. Unknown methods and tools still come back with status 200 and an
// error object.
const McpCase MCP_CASES[] = {
    {"no token", "", INITIALIZE, 401, "unauthorized"},
    {"wrong token", "Authorization: Bearer " + std::string(64, 'c'), INITIALIZE, 401, "unauthorized"},
    {"token without the scheme", "Authorization: " + TOKEN, INITIALIZE, 401, "unauthorized"},
    {"initialize echoes the protocol version", GOOD,
     R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", 200,
     R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)"
     R"("serverInfo":{"name":"tovra-dev-engine","version":"0.0.0-dev"}}})"},
    {"initialize without a version", GOOD, INITIALIZE, 200, R"("protocolVersion":"2025-03-26")", false},
    {"tools are listed", GOOD, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", 200,
     R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo",)", false},
    {"echo answers its text", GOOD,
     R"({"jsonrpc":"2.0","id":"e","method":"tools/call","params":{"name":"echo","arguments":{"text":"hi \"you\""}}})",
     200, R"({"jsonrpc":"2.0","id":"e","result":{"content":[{"type":"text","text":"hi \"you\""}]}})"},
    {"unknown tool", GOOD, R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope"}})", 200,
     R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"unknown tool: nope"}})"},
    {"unknown method", GOOD, R"({"jsonrpc":"2.0","id":null,"method":"resources/list"})", 200,
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found"}})"},
    {"notification", GOOD, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
    {"not JSON", GOOD, "{oops", 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
};

TEST(DevEngineMcp, AnswersOnlyRequestsThatCarryItsToken) {
    test_support::TempDir dir;
    BackgroundProgram engine(dev_engine_test::engine_run(dir.path(), {{"PORT", "0"}, {"TOVRA_MCP_TOKEN", TOKEN}}));
    int port = dev_engine_test::read_ready_port(engine);
    ASSERT_GT(port, 0);

    for (const auto& c : MCP_CASES) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> headers = {"Content-Type: application/json"};
        // An empty authorization means the request carries no Authorization header at all.
        if (!c.authorization.empty()) headers.push_back(c.authorization);
        auto answer = dev_engine_test::request_with_head(port, "POST", "/mcp", headers, c.body);
        EXPECT_EQ(answer.status, c.status);
        if (c.exact) {
            EXPECT_EQ(answer.body, c.expected);
        } else {
            EXPECT_NE(answer.body.find(c.expected), std::string::npos) << answer.body;
        }
        // Only 200 answers are required to carry the JSON content type; other statuses are not
        // checked for it.
        if (c.status == 200) {
            EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos);
        }
    }
}

TEST(DevEngineMcp, RefusesEveryRequestWhenItWasGivenNoToken) {
    test_support::TempDir dir;
    BackgroundProgram engine(dev_engine_test::engine_run(dir.path(), {{"PORT", "0"}}));
    int port = dev_engine_test::read_ready_port(engine);
    ASSERT_GT(port, 0);
    // Sent through the product's client with the bearer scheme and nothing after it. This checks
    // that an engine given no token does not accept an empty one.
    auto answer = http::http_request(static_cast<std::uint16_t>(port), "POST", "/mcp", {{"Authorization", "Bearer "}},
                                     INITIALIZE, static_cast<int>(dev_engine_test::WAIT_LIMIT.count()));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 401);
}

}  // namespace
