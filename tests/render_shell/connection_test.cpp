/*
 * Tests the shell's HTTP handling over loopback sockets: request line and header parsing,
 * bearer-token checks, Content-Length rules, head-size and read-time limits, early answers,
 * settings-body checks, the connection cap and one-at-a-time rendering. Recorded ShellOps answer
 * at once and log settings keys and render URLs under a mutex, so tests can see what reached an
 * operation. Most tests send raw bytes through raw_exchange and compare the status and JSON error
 * body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/loopback.hpp"
#include "service_fixture.hpp"
#include "support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using render_shell::ShellOps;
using render_shell_test::TOKEN;
using test_support::AfterSend;
using test_support::raw_exchange;

// The expected error body is built with Answer::error, so the tests follow its format; the 400
// only serves construction, and only body is used.
std::string error_body(std::string_view text) { return render_shell::Answer::error(400, text).body; }

// Operations that answer at once and remember what they were given.
struct Recorded {
    // Guards both vectors, since the operations run on server threads while tests read them.
    std::mutex mutex;
    std::vector<std::string> settings_keys;
    std::vector<std::string> render_urls;
};

// Renders fail for URLs ending in "/fail"; browse answers a fixed ok result. Settings is installed
// only when with_settings is true, which changes both shell_ops_names and the /settings-changed
// route.
std::shared_ptr<ShellOps> recording_ops(std::shared_ptr<Recorded> seen, bool with_settings = true) {
    auto ops = std::make_shared<ShellOps>();
    ops->render = [seen](const render_shell::Request& request) -> render_shell::RenderOutput {
        std::lock_guard lock(seen->mutex);
        seen->render_urls.push_back(request.url);
        if (request.url.ends_with("/fail")) return runtime::fail("render nope");
        return render_shell::RenderImage{"PNGBYTES", "image/png"};
    };
    ops->browse = [](const render_shell::BrowseRequest&) {
        render_shell::BrowseResult result;
        result.ok = true;
        result.value = 7;
        result.title = "T";
        return result;
    };
    if (with_settings) {
        ops->settings = [seen](const std::string& key) {
            std::lock_guard lock(seen->mutex);
            seen->settings_keys.push_back(key);
        };
    }
    return ops;
}

class ServiceConnection : public ::testing::Test {
protected:
    std::shared_ptr<Recorded> seen_ = std::make_shared<Recorded>();
    render_shell::ConnectionLimits limits_{300ms, 2000ms};
    // Members start in declaration order, so seen_ and limits_ are ready before serve uses them
    // here.
    std::uint16_t port_ = render_shell_test::serve(recording_ops(seen_), limits_);

    // By default the write side stays open, so the server must end the exchange by its own rules.
    test_support::RawAnswer send(std::string_view bytes, AfterSend after = AfterSend::KeepOpen) {
        return raw_exchange(port_, bytes, after);
    }
};

const std::string RENDER_BODY = R"({"url":"http://127.0.0.1:81/p","width":800,"height":600,"format":"png"})";

// Content-Type comes from the RenderImage, and 8 is the length of "PNGBYTES". Every answer ends
// with Connection: close.
TEST_F(ServiceConnection, AnswersARenderWithItsBytesAndContentType) {
    const auto answer = render_shell_test::post(port_, "/render", RENDER_BODY);
    EXPECT_EQ(answer.raw,
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 8\r\n"
              "Connection: close\r\n\r\nPNGBYTES");
}

// 23 is the byte length of {"error":"render nope"}.
TEST_F(ServiceConnection, AnswersAFailedRenderWith500) {
    const auto answer = render_shell_test::post(
        port_, "/render", R"({"url":"http://localhost/fail","width":1,"height":1,"format":"pdf"})");
    EXPECT_EQ(answer.raw,
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
              "Content-Length: 23\r\nConnection: close\r\n\r\n{\"error\":\"render nope\"}");
}

struct HeadCase {
    const char* name;
    std::string bytes;
    int status;
    // Only the status is checked when this is empty, which includes the 401 cases.
    std::string error;  // empty: a 200 answer
};

class HeadRules : public ServiceConnection, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(HeadRules, AnswerTheHead) {
    const auto answer = send(GetParam().bytes);
    EXPECT_EQ(answer.status, GetParam().status) << answer.raw;
    if (!GetParam().error.empty()) {
        EXPECT_EQ(answer.body, error_body(GetParam().error));
    }
}

// Each header already ends with CRLF, so the added CRLF is the empty line that ends the head.
std::string head(std::string request_line, std::string headers, std::string body = RENDER_BODY) {
    return request_line + "\r\n" + headers + "\r\n" + body;
}

std::string auth() { return "Authorization: Bearer " + TOKEN + "\r\n"; }
std::string length(std::size_t size = RENDER_BODY.size()) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadRules,
    ::testing::Values(
        // clang-format off
        HeadCase{"Plain", head("POST /render HTTP/1.1", auth() + length()), 200, ""},
        HeadCase{"Http10", head("POST /render HTTP/1.0", auth() + length()), 200, ""},
        HeadCase{"NameInCapitals", head("POST /render HTTP/1.1", "AUTHORIZATION: Bearer " + TOKEN + "\r\n" + length()), 200, ""},
        HeadCase{"ValueTrimmed", head("POST /render HTTP/1.1", "authorization: \t Bearer " + TOKEN + "  \r\n" + length()), 200, ""},
        HeadCase{"LengthWithPlus", head("POST /render HTTP/1.1", auth() + "content-length: +" + std::to_string(RENDER_BODY.size()) + "\r\n"), 200, ""},
        HeadCase{"NoToken", head("POST /render HTTP/1.1", length()), 401, ""},
        HeadCase{"SchemeInLowerCase", head("POST /render HTTP/1.1", "Authorization: bearer " + TOKEN + "\r\n" + length()), 401, ""},
        HeadCase{"TwoSpaces", head("POST /render HTTP/1.1", "Authorization: Bearer  " + TOKEN + "\r\n" + length()), 401, ""},
        HeadCase{"WrongToken", head("POST /render HTTP/1.1", "Authorization: Bearer " + std::string(64, '0') + "\r\n" + length()), 401, ""},
        HeadCase{"TokenCutAtTheStart", head("POST /render HTTP/1.1", "Authorization: Bearer " + TOKEN.substr(1) + "\r\n" + length()), 401, ""},
        HeadCase{"TokenCutAtTheEnd", head("POST /render HTTP/1.1", "Authorization: Bearer " + TOKEN.substr(0, TOKEN.size() - 1) + "\r\n" + length()), 401, ""},
        HeadCase{"TokenWithMore", head("POST /render HTTP/1.1", "Authorization: Bearer " + TOKEN + "0\r\n" + length()), 401, ""},
        HeadCase{"EmptyToken", head("POST /render HTTP/1.1", "Authorization: Bearer \r\n" + length()), 401, ""},
        HeadCase{"SpaceBeforeColon", head("POST /render HTTP/1.1", "Authorization : Bearer " + TOKEN + "\r\n" + length()), 401, ""},
        HeadCase{"WrongTokenBeforeRoute", head("GET /nothing HTTP/1.1", length()), 401, ""},
        HeadCase{"Get", head("GET /render HTTP/1.1", auth() + length()), 404, "not found"},
        HeadCase{"TrailingSlash", head("POST /render/ HTTP/1.1", auth() + length()), 404, "not found"},
        HeadCase{"Query", head("POST /render?x=1 HTTP/1.1", auth() + length()), 404, "not found"},
        HeadCase{"Http2", head("POST /render HTTP/2.0", auth() + length()), 404, "not found"},
        HeadCase{"DoubleSpace", head("POST  /render HTTP/1.1", auth() + length()), 404, "not found"},
        HeadCase{"NoLength", head("POST /render HTTP/1.1", auth()), 400, "bad body size"},
        HeadCase{"LengthZero", head("POST /render HTTP/1.1", auth() + length(0)), 400, "bad body size"},
        HeadCase{"LengthTooLarge", head("POST /render HTTP/1.1", auth() + length(262145)), 400, "bad body size"},
        HeadCase{"LengthNegative", head("POST /render HTTP/1.1", auth() + "Content-Length: -5\r\n"), 400, "bad body size"},
        HeadCase{"LengthWithInnerSpace", head("POST /render HTTP/1.1", auth() + "Content-Length: 7 0\r\n"), 400, "bad body size"},
        HeadCase{"LengthOverflowing", head("POST /render HTTP/1.1", auth() + "Content-Length: 18446744073709551617\r\n"), 400, "bad body size"},
        HeadCase{"LengthPlusOnly", head("POST /render HTTP/1.1", auth() + "Content-Length: +\r\n"), 400, "bad body size"},
        HeadCase{"HeadNotUtf8", head("POST /render HTTP/1.1", auth() + "X-Bad: \xff\r\n" + length()), 400, "header is not utf-8"},
        HeadCase{"ExtraBodyIgnored", head("POST /settings-changed HTTP/1.1", auth() + length(2), "{}garbage"), 400, "bad request: missing field `key`"}),
    // clang-format on
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ServiceConnection, RefusesAHeadThatGrowsPastTheLimit) {
    // Head bytes never reach an empty line within 17000 bytes, so the server stops reading and
    // refuses the head as too large.
    const auto answer = send("POST /render HTTP/1.1\r\nX: " + std::string(17000, 'a'));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, error_body("header too large"));
}

TEST_F(ServiceConnection, AcceptsAHeadWhoseEndArrivesInTheReadThatPassesTheLimit) {
    // 8 reads of 2048 bytes fill 16384 bytes; the empty line comes in the ninth.
    const std::string start = "POST /render HTTP/1.1\r\n" + auth() + length();
    // "X: " plus the a's plus CRLF is 16484 − start.size() bytes. start and filler together
    // therefore make 16484 bytes, and the closing CRLF ends the head at byte 16486, inside the
    // ninth read.
    const std::string filler = "X: " + std::string(16384 + 100 - start.size() - 5, 'a') + "\r\n";
    const auto answer = send(start + filler + "\r\n" + RENDER_BODY);
    EXPECT_EQ(answer.status, 200) << answer.body;
}

TEST_F(ServiceConnection, AnswersAPeerThatClosedBeforeTheHeadEnded) {
    // CloseWrite half-closes the socket, so the server sees end of input before the empty line.
    const auto answer = send("POST /render HTTP/1.1\r\n", AfterSend::CloseWrite);
    EXPECT_EQ(answer.body, error_body("connection closed"));
}

// An empty send leaves the server waiting until its read limit fires. The error text is the system
// message for a socket timeout, and 250ms leaves slack under the fixture's 300ms limit.
TEST_F(ServiceConnection, AnswersAPeerThatSendsNothingAfterTheReadTimeout) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = send("");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, error_body("read: Resource temporarily unavailable"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

// Each piece comes well within the read limit, but the whole request not.
TEST_F(ServiceConnection, TheReadLimitHoldsForTheWholeRequestNotEachRead) {
    const std::string request = head("POST /render HTTP/1.1", auth() + length());
    auto socket = runtime::connect_to_loopback(port_, 2s);
    ASSERT_TRUE(socket) << socket.error();
    const auto start = std::chrono::steady_clock::now();
    // The request goes in pieces of size/20+1 bytes, 50ms apart: about 21 pieces over roughly a
    // second. A failed send ends the loop, since the server may already have closed.
    for (std::size_t at = 0; at < request.size(); at += request.size() / 20 + 1) {
        if (!runtime::send_all(socket->get(), request.substr(at, request.size() / 20 + 1), runtime::deadline_after(1s)))
            break;
        std::this_thread::sleep_for(50ms);
    }
    const auto answer = test_support::parse_raw_answer(
        runtime::receive_to_end(socket->get(), 1 << 20, runtime::deadline_after(5s)).value_or(""));
    EXPECT_EQ(answer.status, 400) << answer.raw;
    EXPECT_EQ(answer.body, error_body("read: Resource temporarily unavailable"));
    // The answer must come well before the pieces finish, which shows the deadline runs from the
    // start of the request and does not restart with each read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

// The rest of the head is not waited for once the token is known to be wrong.
TEST_F(ServiceConnection, TurnsAwayAWrongTokenBeforeTheHeadEnds) {
    // "X-More: " has no line end, so the head is unfinished when the wrong token arrives.
    const auto answer =
        send("POST /render HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(64, '0') + "\r\nX-More: ");
    EXPECT_EQ(answer.status, 401) << answer.raw;
    EXPECT_EQ(answer.body, R"({"error":"unauthorized"})");
}

TEST_F(ServiceConnection, AnswersABodyThatEndedEarly) {
    // Content-Length promises 100 bytes, but only 2 arrive before the half-close.
    const auto answer = send(head("POST /render HTTP/1.1", auth() + length(100), "{}"), AfterSend::CloseWrite);
    EXPECT_EQ(answer.body, error_body("body ended early"));
}

// The answer must arrive even though the peer is still sending its body.
TEST_F(ServiceConnection, AnswersAnEarlyErrorWithoutResettingThePeer) {
    // 200000 bytes is under the size limit, so the missing token is what fails. The raw answer is
    // cut to 100 characters in the failure message.
    const std::string body(200000, 'x');
    const auto answer = send(head("POST /render HTTP/1.1", "Content-Length: 200000\r\n", body));
    EXPECT_EQ(answer.status, 401) << answer.raw.substr(0, 100);
    EXPECT_EQ(answer.body, R"({"error":"unauthorized"})");
}

TEST_F(ServiceConnection, PassesASettingsKeyOfUpTo64Bytes) {
    // 64 bytes is the longest accepted key; the extra "other" field is ignored.
    const std::string key(64, 'k');
    const auto answer = render_shell_test::post(port_, "/settings-changed", R"({"other":1,"key":")" + key + "\"}");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.body, R"({"ok":true})");
    std::lock_guard lock(seen_->mutex);
    EXPECT_EQ(seen_->settings_keys, std::vector<std::string>{key});
}

TEST_F(ServiceConnection, RefusesBadSettingsBodies) {
    // An empty or 65-byte key is refused as a bad key. A duplicate field, a wrong type, trailing
    // text and a non-object are refused by decoding. The trailing-text message is checked only by
    // its prefix.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"key":")" + std::string(65, 'k') + "\"}", "bad key"},
        {R"({"key":""})", "bad key"},
        {R"({"key":"a","key":"b"})", "bad request: duplicate field `key`"},
        {R"({"key":5})", "bad request: invalid type for `key`: expected a string, found number"},
        {R"({"key":"a"} x)", ""},
        {R"(["a"])", "bad request: expected a JSON object, found array"},
    };
    for (const auto& [body, error] : cases) {
        const auto answer = render_shell_test::post(port_, "/settings-changed", body);
        EXPECT_EQ(answer.status, 400) << body;
        if (error.empty()) {
            EXPECT_TRUE(answer.body.starts_with(R"({"error":"bad request: )")) << answer.body;
        } else {
            EXPECT_EQ(answer.body, error_body(error)) << body;
        }
    }
    std::lock_guard lock(seen_->mutex);
    // None of the refused bodies may reach the settings operation.
    EXPECT_TRUE(seen_->settings_keys.empty());
}

// Without a settings operation, the names leave it out, and the route answers 404 with its own
// message instead of "not found".
TEST(ServiceWithoutSettings, SaysItDoesNotServeSettings) {
    auto ops = recording_ops(std::make_shared<Recorded>(), false);
    EXPECT_EQ(render_shell::shell_ops_names(*ops), "render,browse");
    const std::uint16_t port = render_shell_test::serve(ops);
    const auto answer = render_shell_test::post(port, "/settings-changed", R"({"key":"a"})");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, R"({"error":"this shell does not serve settings"})");
}

TEST(ServiceOps, NamesEveryOperationItServes) {
    // Names come in the order render, browse, settings.
    EXPECT_EQ(render_shell::shell_ops_names(*recording_ops(std::make_shared<Recorded>())), "render,browse,settings");
}

TEST(ServiceConnectionLimit, TurnsAwayConnectionsBeyondTheLimitUntilOneEnds) {
    // The third ConnectionLimits value caps open connections at 2.
    const std::uint16_t port = render_shell_test::serve(recording_ops(std::make_shared<Recorded>()),
                                                        render_shell::ConnectionLimits{10s, 2s, 2});
    std::vector<runtime::Fd> idle;
    for (int i = 0; i < 2; ++i) idle.push_back(runtime::connect_to_loopback(port, 2s).value());
    // Connections are accepted in the order they came, so these two hold both places.
    const auto refused = render_shell_test::post(port, "/render", RENDER_BODY);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"too many connections; try again in a moment"})");
    // Clearing the vector destroys both Fds, which closes the idle connections. The server notices
    // this on its own, so the next post is retried for up to 5s.
    idle.clear();
    EXPECT_TRUE(test_support::wait_until(
        [&] { return render_shell_test::post(port, "/render", RENDER_BODY).status == 200; }, 5s));
}

TEST(ServiceRenderLock, RunsOneRenderAtATime) {
    auto ops = std::make_shared<ShellOps>();
    // most records the highest number of renders seen running at once.
    std::atomic<int> running{0}, most{0};
    ops->render = [&](const render_shell::Request&) -> render_shell::RenderOutput {
        most = std::max(most.load(), ++running);
        std::this_thread::sleep_for(50ms);
        --running;
        return render_shell::RenderImage{"x", "image/png"};
    };
    const std::uint16_t port = render_shell_test::serve(ops);
    std::vector<std::thread> clients;
    // Four clients post at the same time, and each render sleeps 50ms, so overlapping renders
    // would push most above 1.
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([port] { EXPECT_EQ(render_shell_test::post(port, "/render", RENDER_BODY).status, 200); });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(most.load(), 1);
}

}  // namespace
