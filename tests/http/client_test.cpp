/*
 * Runs http::http_request, health_status and engine_healthy against loopback peers that refuse,
 * never accept, hold, drip, flood, answer with fixed bytes or stream pieces. Each test builds its
 * own server from a handler that returns a Reply, then checks the error kind and text, the time
 * taken, the memory held, the exact bytes sent, or the parsed status and body. The timing bounds
 * leave slack for a loaded machine while still telling a time limit apart from an endless wait.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "http/client.hpp"
#include "support/loopback_server.hpp"
#include "support/peak_memory.hpp"

namespace {

using namespace std::chrono_literals;
using http::HttpError;
using http::HttpResponse;
using test_support::Connection;
using test_support::LoopbackServer;
using test_support::Reply;
using test_support::Request;
using Clock = std::chrono::steady_clock;

// The expected error texts are built from the same errno text, so they match on any platform.
std::string os_text(int error) { return std::generic_category().message(error); }

// A plain GET of "/" with no headers or body and a five-second receive limit unless one is given.
std::expected<HttpResponse, HttpError> get(std::uint16_t port, int receive_timeout_s = 5) {
    return http::http_request(port, "GET", "/", {}, {}, receive_timeout_s);
}

// All three calls must fail at once on a refused port; one second covers all of them.
TEST(HttpRequest, FailsToConnectPromptlyWhenNothingListens) {
    const test_support::ClosedPort closed;
    const std::uint16_t port = closed.port();
    const auto start = Clock::now();
    EXPECT_EQ(get(port), std::unexpected(http::err_connect(os_text(ECONNREFUSED))));
    EXPECT_EQ(http::health_status(port), std::unexpected(http::err_connect(os_text(ECONNREFUSED))));
    EXPECT_FALSE(http::engine_healthy(port));
    EXPECT_LT(Clock::now() - start, 1s);
}

// The window from 1900ms to 4s holds a two-second connect limit and rules out an endless wait.
TEST(HttpRequest, GivesUpConnectingAfterTwoSeconds) {
    const test_support::UnansweredListener listener;
    const auto start = Clock::now();
    EXPECT_EQ(get(listener.port()), std::unexpected(http::err_connect(os_text(ETIMEDOUT))));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4s);
}

TEST(HttpRequest, TimesOutWhenTheEngineNeverAnswers) {
    LoopbackServer server([](const Request&) { return Reply::hold(); });
    const auto start = Clock::now();
    // With a one-second limit and a peer that never answers, the receive fails with the EAGAIN
    // text.
    EXPECT_EQ(get(server.port(), 1), std::unexpected(http::err_io(os_text(EAGAIN))));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4s);
}

// A byte every 50ms keeps each single read inside the limit, so only a limit on the whole answer
// can end it. The timing covers both calls together.
TEST(HttpRequest, TheLimitHoldsForTheWholeAnswerNotEachRead) {
    LoopbackServer server([](const Request&) { return Reply::drip(50ms); });
    const auto start = Clock::now();
    EXPECT_EQ(get(server.port(), 1), std::unexpected(http::err_io(os_text(EAGAIN))));
    EXPECT_FALSE(http::engine_healthy(server.port()));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 4s);
}

// A peer whose 200 answer never ends: the call gives up at its answer cap
// or its limit, whichever comes first, holding no more than the cap.
TEST(HttpRequest, AnEndlessAnswerEndsByTheCapOrTheLimitInBoundedMemory) {
    // The head ends at once and the body never does.
    LoopbackServer server([](const Request&) { return Reply::flood("HTTP/1.1 200 OK\r\n\r\n"); });
    // Runs a call and checks its time and its memory growth, which must stay under 16 MiB.
    const auto bounded = [](const auto& call, std::chrono::milliseconds within) {
        const test_support::PeakMemory memory;
        const auto start = Clock::now();
        auto result = call();
        EXPECT_LT(Clock::now() - start, within);
        EXPECT_LT(memory.growth(), std::size_t{16} << 20);
        return result;
    };
    EXPECT_FALSE(bounded([&] { return http::engine_healthy(server.port()); }, 2500ms));
    // A cap of 1 << 20 is 1048576 bytes; the error must name it, and the call must stop well
    // before the five-second limit.
    EXPECT_EQ(bounded([&] { return http::http_request(server.port(), "GET", "/", {}, {}, 5, 1 << 20); }, 1s),
              std::unexpected(http::err_io("the answer is larger than 1048576 bytes")));
}

TEST(HttpRequest, SendsExactlyTheListedRequestBytes) {
    LoopbackServer server([](const Request&) { return Reply::http(200, "{}"); });
    const std::vector<http::Header> headers = {
        {"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}, {"Accept", "a, b"}};
    ASSERT_TRUE(http::http_request(server.port(), "POST", "/mcp?x=1&y", headers, "{\"id\":1}", 5));
    ASSERT_TRUE(http::http_request(server.port(), "GET", "/health", {}, {}, 5));

    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const std::vector<Request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The request line comes first, then Host with the port, Connection: close and a
    // Content-Length of 8 for {"id":1}, then the caller's headers in their order, a blank line,
    // and the body.
    EXPECT_EQ(seen[0].raw, "POST /mcp?x=1&y HTTP/1.1\r\n" + host +
                               "Connection: close\r\nContent-Length: 8\r\n"
                               "Authorization: Bearer t0k\r\nContent-Type: application/json\r\n"
                               "Accept: a, b\r\n\r\n{\"id\":1}");
    // A GET with no body still sends Content-Length: 0.
    EXPECT_EQ(seen[1].raw, "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(seen[0].target, "/mcp?x=1&y");
    // The lookup by a lower-case name finds the header sent with capitals.
    EXPECT_EQ(seen[0].header("authorization"), "Bearer t0k");
    EXPECT_EQ(seen[0].body, "{\"id\":1}");
}

// Zero would leave the receive without any time-out.
TEST(HttpRequest, RefusesAReceiveTimeOutThatIsNotPositive) {
    LoopbackServer server([](const Request&) { return Reply::http(200, ""); });
    // A receive limit of zero ends in an I/O error with the EINVAL text.
    EXPECT_EQ(get(server.port(), 0), std::unexpected(http::err_io(os_text(EINVAL))));
}

struct AnswerCase {
    const char* name;
    std::string bytes;
    std::expected<HttpResponse, HttpError> expected;
};

TEST(HttpRequest, ParsesWhatTheEngineAnswers) {
    const std::string big(1 << 20, 'x');
    // The chunk sizes 5 and 1 give "hello!", and the ";e" extension is skipped. A peer that closes
    // without sending anything counts as not HTTP.
    const std::vector<AnswerCase> cases = {
        {"204 and nothing else", "HTTP/1.1 204 No Content\r\n\r\n", HttpResponse{204, ""}},
        {"large body", "HTTP/1.1 200 OK\r\n\r\n" + big, HttpResponse{200, big}},
        {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;e\r\n!\r\n0\r\n\r\n",
         HttpResponse{200, "hello!"}},
        {"not HTTP", "hello", std::unexpected(http::err_not_http())},
        {"closed without answering", "", std::unexpected(http::err_not_http())},
    };
    for (const AnswerCase& c : cases) {
        // A fresh server for each case, so each one sees a single connection.
        LoopbackServer server([&](const Request&) { return Reply::raw(c.bytes); });
        EXPECT_EQ(get(server.port()), c.expected) << c.name;
    }
}

TEST(HttpRequest, ReadsAChunkedAnswerThatArrivesInPieces) {
    // The header name is split across two sends and written in lower case. A chunk of size 4
    // carries the extension x=y, and its data arrives in two parts.
    const std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\ntransfer-", "encoding: chunked\r\n\r\n4;x=y\r\n", "ab",
                                             "cd\r\n", "0\r\n\r\n"};
    LoopbackServer server([&](const Request&) {
        return Reply::stream([&](Connection& connection) {
            for (const std::string& piece : pieces) {
                ASSERT_TRUE(connection.send(piece));
                // The 20ms pause makes the client receive each piece on its own.
                connection.wait_for_stop(20ms);
            }
        });
    });
    EXPECT_EQ(get(server.port()), (HttpResponse{200, "abcd"}));
}

TEST(ErrNotHttp, IsAnIoErrorWithItsText) {
    EXPECT_EQ(http::err_not_http(), (HttpError{HttpError::Kind::Io, "the engine did not answer with HTTP"}));
}

struct HealthCase {
    const char* name;
    std::string bytes;
    bool healthy;
};

// A 204 or a 503 is not healthy. A 200 whose head holds bytes that are not UTF-8 is not healthy
// either. Each case must send exactly one GET /health with an empty body.
TEST(EngineHealthy, IsTrueOnlyForStatus200FromGetHealth) {
    const std::vector<HealthCase> cases = {
        {"200", "HTTP/1.1 200 OK\r\n\r\nok", true},
        {"503", "HTTP/1.1 503 Service Unavailable\r\n\r\n", false},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false},
        {"200 with a head that is not UTF-8", "HTTP/1.1 200 OK\r\nX: \xc3\x28\r\n\r\n", false},
        {"not HTTP", "ok", false},
    };
    for (const HealthCase& c : cases) {
        LoopbackServer server([&](const Request&) { return Reply::raw(c.bytes); });
        EXPECT_EQ(http::engine_healthy(server.port()), c.healthy) << c.name;
        const std::vector<Request> seen = server.requests();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, "/health");
        EXPECT_EQ(seen[0].body, "");
    }
}

}  // namespace
