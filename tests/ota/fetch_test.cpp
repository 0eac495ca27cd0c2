/*
 * Exercises HttpFetcher against loopback servers, and then the manifest fetch built on it. Each
 * test sets up a route or a hand-written reply, calls get, and compares the body or an error that
 * starts with the URL. FetchLimits shrinks the connect, idle and body limits, so timeouts and caps
 * show up within a test. The FetchManifest tests pass a recording verifier to see which text
 * reaches the signature check and how a 404 and other failures come back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ota/fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/tls_server.hpp"
#include "support/update_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ota::FetchLimits;
using ota::HttpFetcher;
using test_support::Route;
using test_support::UpdateServer;

// A body that fetch_manifest reports as not text before any verifier runs.
const std::string INVALID_UTF8 = "{\"manifest\":\"\xC3\x28\"}";

TEST(HttpFetcher, ReturnsTheWholeBodyAndSendsItsUserAgent) {
    UpdateServer server;
    // Ends with a NUL and a non-ASCII byte, so the body must come back byte for byte and not cut
    // at the NUL.
    const std::string body = std::string(300000, 'x') + std::string("\0\xFF", 2);
    server.serve("/payloads/engine.zst", Route{.body = body});
    HttpFetcher fetcher;

    EXPECT_EQ(fetcher.get(server.url("/payloads/engine.zst")), body);

    const std::vector<test_support::Request> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/payloads/engine.zst");
    EXPECT_EQ(seen[0].header("User-Agent"), "Tovra/0.1.5");
    EXPECT_EQ(ota::user_agent(), "Tovra/0.1.5");
}

TEST(HttpFetcher, ReportsErrorStatusesWithTheUrlAndCode) {
    UpdateServer server;
    // Each of these codes gives "<url>: HTTP <code>", and the route's body is ignored.
    for (const std::uint16_t status : std::initializer_list<std::uint16_t>{400, 403, 404, 500, 503}) {
        SCOPED_TRACE(status);
        server.serve("/file", Route{.status = status, .body = "the body is not read"});
        const std::string url = server.url("/file");
        EXPECT_EQ(HttpFetcher().get(url), runtime::fail(url + ": HTTP " + std::to_string(status)));
    }
    // A path with no route gets 404 from the server.
    const std::string unknown = server.url("/nothing/here");
    EXPECT_EQ(HttpFetcher().get(unknown), runtime::fail(unknown + ": HTTP 404"));
}

TEST(HttpFetcher, RefusesUrlsThatAreNotLowerCaseHttpWithoutSendingAnything) {
    UpdateServer server;
    server.serve("/file", Route{.body = "x"});
    const std::string port = std::to_string(server.port());
    // Each URL here fails only on its prefix: empty, another scheme, upper or mixed case, a single
    // slash, or a leading space. The empty request log shows none reached the server.
    const std::vector<std::string> urls = {
        "",
        "ftp://127.0.0.1:" + port + "/file",
        "HTTP://127.0.0.1:" + port + "/file",
        "Https://127.0.0.1:" + port + "/file",
        "file:///etc/passwd",
        "http:/127.0.0.1/file",
        " http://127.0.0.1:" + port + "/file",
    };
    for (const std::string& url : urls) {
        EXPECT_EQ(HttpFetcher().get(url), runtime::fail(url + ": not an http(s) url"));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFetcher, ReportsAFailedConnectionWithTheUrlFirst) {
    const test_support::ClosedPort closed;
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x";
    const auto result = HttpFetcher().get(url);
    ASSERT_FALSE(result);
    // Only the URL prefix, and that some reason follows it, are fixed; the rest of the text comes
    // from the connection failure.
    EXPECT_TRUE(result.error().starts_with(url + ": ")) << result.error();
    EXPECT_GT(result.error().size(), url.size() + 2);
}

TEST(HttpFetcher, CutsBodiesAtTheCapWithoutAnError) {
    struct Case {
        std::size_t length;
        std::size_t expected;
    };
    // The cap keeps the first body_cap bytes without an error: 1001 and 300000 both become 1000,
    // and shorter bodies pass whole.
    const Case cases[] = {{0, 0}, {999, 999}, {1000, 1000}, {1001, 1000}, {300000, 1000}};
    UpdateServer server;
    HttpFetcher fetcher(FetchLimits{.body_cap = 1000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string body(c.length, 'a');
        // Cycling letters make a wrong offset visible when the result is compared with substr.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        server.serve("/big", Route{.body = body});
        EXPECT_EQ(fetcher.get(server.url("/big")), body.substr(0, c.expected));
    }
}

// Reaching the cap ends the transfer: an endless body is not read on until
// the server or the idle limit gives up.
TEST(HttpFetcher, StopsReadingAnEndlessBodyAtTheCap) {
    constexpr auto IDLE = 4s;
    test_support::LoopbackServer server([=](const test_support::Request&) {
        return test_support::Reply::stream([=](test_support::Connection& connection) {
            const std::string chunk(65536, 'e');
            // Ends the test of a fetcher that never stops reading.
            const auto give_up = Clock::now() + IDLE;
            bool open = connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            while (open && Clock::now() < give_up) open = connection.send(chunk);
        });
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/endless";
    const auto start = Clock::now();
    // The stream runs for IDLE, 4 seconds, yet the result must arrive in under 2. So get has to
    // stop at 1000 bytes itself, not wait for the server or the idle limit.
    const auto result = HttpFetcher(FetchLimits{.idle = IDLE, .body_cap = 1000}).get(url);
    EXPECT_EQ(result, std::string(1000, 'e'));
    EXPECT_LT(Clock::now() - start, IDLE / 2);
}

TEST(HttpFetcher, GivesUpWhenTheBodyStallsForTheIdleTime) {
    UpdateServer server;
    // The route stops sending after 100 of its 5000 bytes. After 300ms of silence the fetch fails
    // with the timeout text, well within 5 seconds.
    server.serve("/stall", Route{.body = std::string(5000, 'z'), .stall_after = 100});
    const std::string url = server.url("/stall");
    const auto start = Clock::now();
    const auto result = HttpFetcher(FetchLimits{.idle = 300ms}).get(url);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result, runtime::fail(url + ": Operation timed out: no data received for 300 milliseconds"));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

TEST(HttpFetcher, GivesUpWhenNoAnswerComesForTheIdleTime) {
    // The server accepts but never replies, so the idle limit also covers the wait for headers.
    test_support::LoopbackServer server([](const test_support::Request&) { return test_support::Reply::hold(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/silent";
    const auto result = HttpFetcher(FetchLimits{.idle = 300ms}).get(url);
    EXPECT_EQ(result, runtime::fail(url + ": Operation timed out: no data received for 300 milliseconds"));
}

// The limit is on silence between bytes, not on the whole transfer.
TEST(HttpFetcher, KeepsReadingABodyThatTrickles) {
    UpdateServer server;
    const std::string body(40, 'd');
    // Ten 4-byte chunks with 60ms pauses take over 500ms in all, longer than the 400ms idle limit.
    // Each gap is shorter, though, so the fetch succeeds.
    server.serve("/slow", Route{.body = body, .chunk = 4, .pause = 60ms});
    const auto start = Clock::now();
    EXPECT_EQ(HttpFetcher(FetchLimits{.idle = 400ms}).get(server.url("/slow")), body);
    EXPECT_GE(Clock::now() - start, 500ms);
}

// Growing by doubling would leave a body near the cap in a buffer up to
// twice its size.
TEST(HttpFetcher, HoldsTheBodyInABufferNoLargerThanTheBodyOrTheCap) {
    const std::string body(3'000'000, 'b');
    UpdateServer announced;
    announced.serve("/sized", Route{.body = body});
    test_support::LoopbackServer unannounced([&](const test_support::Request&) {
        return test_support::Reply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    });
    const std::string unsized = "http://127.0.0.1:" + std::to_string(unannounced.port()) + "/unsized";
    const struct {
        const char* name;
        std::string url;
        std::uint64_t cap;
        std::size_t most;
    } cases[] = {
        {"announced", announced.url("/sized"), ota::FETCH_BODY_CAP, body.size()},
        {"announced beyond the cap", announced.url("/sized"), 2'000'000, 2'000'000},
        {"not announced", unsized, 3'100'000, 3'100'000},
        {"not announced beyond the cap", unsized, 2'000'000, 2'000'000},
    };
    // With a Content-Length, the buffer can be sized to the body or the cap. Without one it may
    // grow only up to the cap, so 3,000,000 bytes under a 3,100,000 cap may not take a buffer
    // twice the body's size.
    for (const auto& c : cases) {
        const auto result = HttpFetcher(FetchLimits{.body_cap = c.cap}).get(c.url);
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->size(), std::min<std::uint64_t>(body.size(), c.cap)) << c.name;
        EXPECT_LE(result->capacity(), c.most) << c.name;
    }
}

TEST(HttpFetcher, ReportsABodyCutShortByTheServer) {
    test_support::LoopbackServer server([](const test_support::Request&) {
        // Content-Length promises 100 bytes, but only 9 arrive before the close. Unlike a cut at
        // the cap, this is an error.
        return test_support::Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/short";
    const auto result = HttpFetcher().get(url);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(url + ": ")) << result.error();
}

TEST(HttpFetcher, FollowsRedirects) {
    UpdateServer server;
    // The 302 points to another path on the same server; get returns the final body.
    server.serve("/moved", Route{.status = 302, .headers = {{"Location", server.url("/stored/file")}}});
    server.serve("/stored/file", Route{.body = "payload"});
    EXPECT_EQ(HttpFetcher().get(server.url("/moved")), "payload");
}

TEST(RedirectProtocols, KeepAnHttpsTransferOnHttps) {
    // An https URL may be redirected only to https; an http URL may go to either.
    EXPECT_STREQ(ota::redirect_protocols("https://updates.example/api/update/linux-deb.json"), "https");
    EXPECT_STREQ(ota::redirect_protocols("http://127.0.0.1:8080/x"), "http,https");
}

TEST(HttpFetcher, GivesUpConnectingAfterTheConnectLimit) {
    const test_support::UnansweredListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    const auto start = Clock::now();
    // The connect limit alone ends the attempt: at least 450ms of the 500ms limit, and well under
    // 3 seconds.
    const auto result = HttpFetcher(FetchLimits{.connect = 500ms}).get(url);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(url + ": ")) << result.error();
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
}

TEST(HttpFetcher, RefusesAServerWhoseCertificateNoAuthoritySigned) {
    test_support::SelfSignedTlsServer server;
    const std::string url = server.base_url() + "/api/update/linux-deb.json";
    const auto result = HttpFetcher().get(url);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(url + ": ")) << result.error();
    // The error comes from the certificate check, and its text names the certificate.
    EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
}

TEST(ManifestUrl, PutsTheAssetUnderTheUpdatePath) {
    EXPECT_EQ(ota::manifest_url("https://updates.example", "linux-appimage"),
              "https://updates.example/api/update/linux-appimage.json");
    // An empty base yields only the path, which get then refuses, as the failure test below shows.
    EXPECT_EQ(ota::manifest_url("", "linux-deb"), "/api/update/linux-deb.json");
}

// Stands in for the envelope check: records the text it was given.
struct FakeVerify {
    std::vector<std::string>* seen;
    runtime::Result<int> answer;
    // Records a copy of the text, then returns the fixed answer, whether success or failure.
    runtime::Result<int> operator()(std::string_view text) const {
        seen->emplace_back(text);
        return answer;
    }
};

TEST(FetchManifest, HandsTheEnvelopeTextToTheCheckAndReturnsItsManifest) {
    UpdateServer server;
    server.serve_envelope("linux-deb", "{\"manifest\":\"ü\",\"signature\":\"x\"}");
    std::vector<std::string> seen;
    HttpFetcher fetcher;
    const auto result = ota::fetch_manifest(fetcher, server.base_url(), "linux-deb", FakeVerify{&seen, 7});
    ASSERT_TRUE(result) << result.error();
    // The verifier's result comes back inside an optional, and the single request went to the
    // asset's path under /api/update.
    EXPECT_EQ(*result, std::optional<int>(7));
    EXPECT_EQ(seen, std::vector<std::string>{"{\"manifest\":\"ü\",\"signature\":\"x\"}"});
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/api/update/linux-deb.json"});
}

TEST(FetchManifest, TreatsAMissingManifestAsNoUpdate) {
    UpdateServer server;
    std::vector<std::string> seen;
    HttpFetcher fetcher;
    // Nothing is served for linux-appimage. The 404 becomes an empty optional, and the verifier is
    // never called.
    const auto result = ota::fetch_manifest(fetcher, server.base_url(), "linux-appimage", FakeVerify{&seen, 1});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/api/update/linux-appimage.json"});
}

TEST(FetchManifest, ReturnsEveryOtherFailureUnchanged) {
    UpdateServer server;
    server.serve("/api/update/linux-deb.json", Route{.status = 500});
    server.serve("/api/update/linux-appimage.json", Route{.body = INVALID_UTF8});
    server.serve("/api/update/other.json", Route{.body = "{}"});
    std::vector<std::string> seen;
    HttpFetcher fetcher;
    const auto fetch = [&](std::string_view base, std::string_view asset) {
        return ota::fetch_manifest(fetcher, base, asset, FakeVerify{&seen, runtime::fail("signature does not verify")});
    };
    // The 500 error keeps its URL. The non-text body fails before verification. Only the "{}" body
    // reaches the verifier, whose failure comes back as it is. An empty base fails in the fetcher.
    EXPECT_EQ(fetch(server.base_url(), "linux-deb"), runtime::fail(server.url("/api/update/linux-deb.json: HTTP 500")));
    EXPECT_EQ(fetch(server.base_url(), "linux-appimage"), runtime::fail("the manifest is not text"));
    EXPECT_EQ(fetch(server.base_url(), "other"), runtime::fail("signature does not verify"));
    EXPECT_EQ(fetch("", "linux-deb"), runtime::fail("/api/update/linux-deb.json: not an http(s) url"));
    // Only one of the four fetches got as far as the verifier.
    EXPECT_EQ(seen, std::vector<std::string>{"{}"});
}

}  // namespace
