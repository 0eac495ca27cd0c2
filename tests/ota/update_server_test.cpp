/*
 * Tests the update-server test fixture against the real ota::HttpFetcher. Events sent before a
 * stream connects or after end_streams never reach the reader. A route set for a path overrides
 * the default stream answer. Destroying the server returns open fetches even while an answer is
 * stalled, so the fetcher threads can be joined afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ota/fetch.hpp"
#include "support/update_server.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::Route;
using test_support::UpdateServer;

// The stand-in's event stream, read to its end by the fetcher.
TEST(UpdateServer, StreamsWhatIsSentWhileTheConnectionIsOpenUntilTheEnd) {
    UpdateServer server;
    server.send_event("sent before anyone listened");
    runtime::Result<std::string> body;
    const std::string url = server.url("/api/update/stream?asset=linux-deb&v=0.1.5");
    // get blocks until the server ends its streams, so it runs on its own thread and writes body
    // only once it returns; joining reader before reading body orders the two.
    std::thread reader([&] { body = ota::HttpFetcher().get(url); });
    // The stream must be open before "0.2.0" is sent, or that event would be lost like the first
    // one.
    ASSERT_TRUE(server.wait_for_streams(1, 5s));
    server.send_event("0.2.0");
    server.send_stream_bytes(": keep-alive\r\n");
    server.end_streams();
    server.send_event("after the end");
    reader.join();

    // Each event arrives framed as "data: <text>" plus a blank line, while raw stream bytes pass
    // through as they are.
    EXPECT_EQ(body, "data: 0.2.0\n\n: keep-alive\r\n");
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/api/update/stream?asset=linux-deb&v=0.1.5"});
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Tovra/0.1.5");
}

TEST(UpdateServer, AnswersTheStreamWithARouteWhenOneIsSet) {
    UpdateServer server;
    server.serve("/api/update/stream", Route{.status = 404});
    const std::string url = server.url("/api/update/stream?asset=linux-deb");
    // A 404 from a route becomes a failure of the form "<url>: HTTP 404", and the same holds for a
    // path served with no route.
    EXPECT_EQ(ota::HttpFetcher().get(url), runtime::fail(url + ": HTTP 404"));
    EXPECT_EQ(ota::HttpFetcher().get(server.url("/api/update/linux-deb.json")),
              runtime::fail(server.url("/api/update/linux-deb.json") + ": HTTP 404"));
}

// Stalled answers must not keep the server from stopping.
TEST(UpdateServer, StopsWhileAStreamAndAStalledAnswerAreOpen) {
    std::thread reader;
    std::thread stalled;
    {
        UpdateServer server;
        server.serve("/stall", Route{.body = "0123456789", .stall_after = 3});
        reader = std::thread([url = server.url("/api/update/stream")] { (void)ota::HttpFetcher().get(url); });
        stalled = std::thread([url = server.url("/stall")] { (void)ota::HttpFetcher().get(url); });
        EXPECT_TRUE(server.wait_for_streams(1, 5s));
        EXPECT_TRUE(server.wait_for_requests(2, 5s));
    }
    reader.join();
    stalled.join();
}

}  // namespace
