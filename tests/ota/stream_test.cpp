/*
 * Tests the push channel that follows a server-sent event stream of update versions and feeds the
 * driver's inbox. Covered are the URL it requests, the backoff between attempts, the failure
 * counter, and follow_update_stream run against loopback servers. Follower runs
 * follow_update_stream on its own thread and holds the receiving end of the inbox; dropping that
 * receiver ends the thread, because its next poll then fails. In these tests each data line
 * becomes an Event, and each ended stream or failed attempt is followed by a Poll, so tests count
 * polls to know when a round is over. log_of captures standard error, which shows that a run of
 * failures is logged only once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ota/stream.hpp"
#include "runtime/channel.hpp"
#include "runtime/threads.hpp"
#include "support/loopback_server.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"

using namespace std::chrono_literals;
using ota::DriverMsg;
using test_support::Reply;

namespace ota {
// Lets gtest print DriverMsg values in failure messages; it has to sit in namespace ota for
// argument-dependent lookup to find it. Ui messages show their code as a number.
void PrintTo(const DriverMsg& message, std::ostream* out) {
    if (const auto* event = std::get_if<DriverMsg::Event>(&message.value)) {
        *out << "Event(\"" << event->text << "\")";
    } else if (std::holds_alternative<DriverMsg::Poll>(message.value)) {
        *out << "Poll";
    } else {
        *out << "Ui(" << static_cast<int>(std::get<DriverMsg::Ui>(message.value).code) << ")";
    }
}
}  // namespace ota

namespace {

// until_polls counts messages equal to this one, and expected sequences use it too.
const DriverMsg POLL{DriverMsg::Poll{}};
// The path and query the follower requests for asset linux-deb while running version 0.1.5.
constexpr std::string_view STREAM_TARGET = "/api/update/stream?asset=linux-deb&v=0.1.5";
// With Connection: close in the head, the body ends when the server closes the connection.
constexpr std::string_view SSE_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

DriverMsg event(std::string text) { return DriverMsg{DriverMsg::Event{std::move(text)}}; }

std::string base_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The full URL the follower names in its log lines.
std::string stream_url(std::uint16_t port) { return base_url(port) + std::string(STREAM_TARGET); }

// A stream answer whose body ends when the connection closes.
Reply sse(std::string body) { return Reply::raw(std::string(SSE_HEAD) + body); }

// Answers the n-th connection with the n-th reply, and every later one with
// the last.
test_support::LoopbackServer::Handler script(std::vector<Reply> replies) {
    // The counter is shared through a shared_ptr, so every copy of the handler advances the same
    // count, and fetch_add keeps two connections from taking one index. min clamps the index, so
    // with three replies the fourth and later connections all get the third.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [replies = std::move(replies), next](const test_support::Request&) {
        return replies[std::min(next->fetch_add(1), replies.size() - 1)];
    };
}

// A 10 ms backoff unit scales the 5 s base delay down by a factor of 500, so failure loops finish
// in milliseconds. The connect and idle limits stay long enough that they do not cut normal tests
// short.
ota::StreamTiming quick_timing() {
    ota::StreamTiming timing;
    timing.connect = 2s;
    timing.idle = 10s;
    timing.backoff_unit = 10ms;
    return timing;
}

// follow_update_stream on a thread of its own, with the driver's inbox here.
// Declare it before any server that holds streams open: stopping waits for
// the current stream to end.
class Follower {
public:
    explicit Follower(std::string base, ota::StreamTiming timing = quick_timing(),
                      runtime::Channel<DriverMsg> inbox = runtime::Channel<DriverMsg>::create()) {
        // The receiver stays here and the sender moves into the thread's closure, so the test
        // reads what the thread sends.
        auto [sender, receiver] = std::move(inbox);
        inbox_.emplace(std::move(receiver));
        ota::StreamClosure closure{std::move(sender), std::move(base), "linux-deb"};
        thread_.emplace(runtime::spawn_thread("ota-push", [closure = std::move(closure), timing]() mutable {
            ota::follow_update_stream(std::move(closure), timing);
        }));
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    ~Follower() { stop(); }

    // The next message; nothing when none comes in time.
    std::optional<DriverMsg> next() {
        // Waits at most 20 s, so a hung follower fails the test instead of blocking it.
        auto message = inbox_->recv_until(std::chrono::steady_clock::now() + 20s);
        if (!message) return std::nullopt;
        return std::move(*message);
    }

    // Every message up to and including the count-th poll; fewer when they
    // do not come in time.
    std::vector<DriverMsg> until_polls(std::size_t count) {
        std::vector<DriverMsg> messages;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Messages that are not polls are kept but not counted. The loop stops early once the
        // shared 20 s deadline passes, which gives a shorter vector that fails the comparison.
        while (count > 0) {
            auto message = inbox_->recv_until(deadline);
            if (!message) break;
            if (*message == POLL) --count;
            messages.push_back(std::move(*message));
        }
        return messages;
    }

    // Closes the inbox, so the next poll fails, and waits for the thread.
    void stop() {
        // The receiver goes first, because the thread ends only once a poll fails; joining with
        // the inbox still open would wait on the thread.
        inbox_.reset();
        // A second call, such as the destructor's after an explicit stop, just drops the already
        // empty inbox and returns.
        if (!thread_) return;
        // join has a value only when the thread ended normally.
        EXPECT_TRUE(thread_->join().has_value());
        thread_.reset();
    }

private:
    std::optional<runtime::Receiver<DriverMsg>> inbox_;
    std::optional<runtime::JoinHandle<void>> thread_;
};

// The "ota: " lines written to standard error while the body runs.
template <class F>
std::string log_of(F body) {
    // The capture covers only the body's run, and its text is taken before the capture is
    // destroyed.
    const StderrCapture capture;
    body();
    return capture.text();
}

}  // namespace

// The asset goes into the query without escaping, so a & in it adds parameters. An empty base
// gives a bare path. The version is the running one, 0.1.5 here.
TEST(StreamUrl, PutsTheAssetAsItIsAndTheRunningVersionIntoTheQuery) {
    EXPECT_EQ(ota::stream_url("https://updates.example", "linux-appimage"),
              "https://updates.example/api/update/stream?asset=linux-appimage&v=0.1.5");
    EXPECT_EQ(ota::stream_url("", "a&b=c"), "/api/update/stream?asset=a&b=c&v=0.1.5");
}

// The table follows 5 s times 2 to the power failures-1, with 0 treated like 1, capped at 300 s.
// Seven failures would give 320 s, so the cap already applies there, and the largest count must
// give the cap without overflowing.
TEST(BackoffDelay, DoublesFromFiveSecondsPerShortAttemptUpToFiveMinutes) {
    const struct Case {
        std::uint32_t failures;
        std::chrono::seconds delay;
    } cases[] = {
        // clang-format off
        {0, 5s},   {1, 5s},   {2, 10s},  {3, 20s},   {4, 40s},
        {5, 80s},  {6, 160s}, {7, 300s}, {8, 300s},  {1000, 300s},
        {std::numeric_limits<std::uint32_t>::max(), 300s},
        // clang-format on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ota::backoff_delay(c.failures), c.delay) << c.failures;
        // A shorter unit scales the whole table.
        EXPECT_EQ(ota::backoff_delay(c.failures, 10ms), std::chrono::milliseconds(c.delay) / 500) << c.failures;
    }
}

// A stream that lived longer than 60 s resets the count to 0, but exactly 60 s does not. Otherwise
// the count goes up by one and stays at the maximum instead of wrapping.
TEST(NextFailureCount, StartsAfreshOnlyAfterAStreamThatLastedOverAMinute) {
    constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
    const struct Case {
        std::uint32_t failures;
        std::chrono::steady_clock::duration lived;
        std::uint32_t next;
    } cases[] = {
        // clang-format off
        {0, 0s, 1},   {0, 10s, 1},         {1, 10s, 2},        {6, 60s, 7},
        {6, 60s + 1ns, 0}, {6, 120s, 0}, {MAX, 1s, MAX}, {MAX, 61s, 0},
        // clang-format on
    };
    for (const Case& c : cases) EXPECT_EQ(ota::next_failure_count(c.failures, c.lived), c.next) << c.failures;
}

// Three short streams give 1, 2 and 3 failures, and so sleeps of 5, 10 and 20 s. A two-minute
// stream then resets the count to 0, whose delay is the 5 s base.
TEST(NextFailureCount, GivesTheBackoffOfThreeShortStreamsAndOfOneLongOne) {
    std::uint32_t failures = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    for (int i = 0; i < 3; ++i) {
        failures = ota::next_failure_count(failures, 10s);
        sleeps.push_back(ota::backoff_delay(failures));
    }
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{5s, 10s, 20s}));
    EXPECT_EQ(ota::backoff_delay(ota::next_failure_count(failures, 2min)), 5s);
}

TEST(FollowUpdateStream, AsksForTheEventStreamWithTheTovraUserAgent) {
    // The empty stream ends at once, and one request is enough to check the method, target and
    // headers.
    test_support::LoopbackServer server(script({sse("")}));
    Follower follower(base_url(server.port()));
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    follower.stop();
    const test_support::Request request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, STREAM_TARGET);
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("User-Agent"), "Tovra/0.1.5");
}

TEST(FollowUpdateStream, SendsEveryDataLineAsAnEventThenPollsAfterANormalEnd) {
    // Only lines that start with lower-case data: send an event. One space after the colon is
    // dropped and a second is kept. Comments, other fields, blank lines, other letter cases and
    // indented lines send nothing. A line ends at LF, and one CR right before it is removed; any
    // other CR stays in the text, including one at the very end of the body. The unfinished last
    // line is still sent.
    const std::string body =
        "data: 0.2.0\n"
        "data:0.2.0\n"
        "data:  0.2.0\n"
        "data:\n"
        "data: \n"
        "Data: mixed case\n"
        "DATA: upper case\n"
        " data: indented\n"
        ": a comment\n"
        "event: release\n"
        "id: 7\n"
        "retry: 1000\n"
        "\n"
        "data: crlf\r\n"
        "data: two returns\r\r\n"
        "data: inner\rreturn\n"
        "data:first\ndata:second\n\n"
        "data: caf\xc3\xa9\n"
        "data: last\r";
    // The 404 after the stream keeps later attempts failing, so one poll is all the test waits
    // for.
    test_support::LoopbackServer server(script({sse(body), Reply::http(404, "")}));
    std::vector<DriverMsg> messages;
    const std::string log = log_of([&] {
        Follower follower(base_url(server.port()));
        messages = follower.until_polls(1);
    });
    EXPECT_EQ(messages,
              (std::vector<DriverMsg>{event("0.2.0"), event("0.2.0"), event(" 0.2.0"), event(""), event(""),
                                      event("crlf"), event("two returns\r"), event("inner\rreturn"), event("first"),
                                      event("second"), event("caf\xc3\xa9"), event("last\r"), POLL}));
    // A normal end is no failure, and the 404s after it come while the count is above 0.
    EXPECT_EQ(log, "");
}

TEST(FollowUpdateStream, JoinsLinesAndCharactersSplitAcrossReads) {
    auto [promise, future] = runtime::OneShot<bool>::create();
    // Shared so the stream callback can wait on the future while the test sets the promise.
    auto first_seen = std::make_shared<runtime::Future<bool>>(std::move(future));
    test_support::LoopbackServer server(script({
        Reply::stream([first_seen](test_support::Connection& connection) {
            // This first read ends in the middle of a line and in the middle of a multi-byte
            // character, so the follower must buffer both and join them with the next read.
            connection.send(std::string(SSE_HEAD) + "data: one\ndata: caf\xc3");
            // The rest goes out only once the first event arrived, so it is a later read.
            (void)first_seen->wait_for(10s);
            connection.send("\xa9 two\r\n");
        }),
        Reply::http(404, ""),
    }));
    Follower follower(base_url(server.port()));
    EXPECT_EQ(follower.next(), event("one"));
    // Set only after event one arrived, so the rest of the line has to come in a separate read.
    promise.set(true);
    EXPECT_EQ(follower.until_polls(1), (std::vector<DriverMsg>{event("caf\xc3\xa9 two"), POLL}));
}

// 20,000 events of one text and several polls, while the driver is busy,
// queue as one of each.
TEST(FollowUpdateStream, RepeatsAndPollsCoalesceInTheDriversInboxWhileNothingReads) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "data: 0.2.0\n";
    test_support::LoopbackServer server(script({sse(body), Reply::http(404, "")}));
    // create_driver_inbox gives the coalescing inbox under test, in place of the plain channel.
    Follower follower(base_url(server.port()), quick_timing(), ota::create_driver_inbox());
    // The third request comes after the second poll was sent.
    ASSERT_TRUE(server.wait_for_requests(3, 20s));
    // Nothing was read before this point, yet only one event and one poll are waiting.
    EXPECT_EQ(follower.next(), event("0.2.0"));
    EXPECT_EQ(follower.next(), POLL);
}

TEST(FollowUpdateStream, EndsTheStreamAtALineThatIsNotUtf8AndLogsIt) {
    // Each body puts an invalid line after a good event: a bare bad line, a bad data line ending
    // in CRLF, and a sequence cut off at the end of the stream. The good event arrives and nothing
    // after it. The 404 that follows adds a second poll but no log line, since it is not the first
    // failure after the event.
    const std::string bodies[] = {
        "data: before\n\xff\xfe\ndata: after\n",
        "data: before\ndata: \xc3\x28\r\n",
        "data: before\ndata: cut at the end \xe2\x82",
    };
    for (const std::string& body : bodies) {
        test_support::LoopbackServer server(script({sse(body), Reply::http(404, "")}));
        std::vector<DriverMsg> messages;
        const std::string log = log_of([&] {
            Follower follower(base_url(server.port()));
            messages = follower.until_polls(2);
        });
        EXPECT_EQ(messages, (std::vector<DriverMsg>{event("before"), POLL, POLL}));
        EXPECT_EQ(log, "ota: push channel: stream did not contain valid UTF-8\n");
    }
}

TEST(FollowUpdateStream, EndsTheStreamAtALineLongerThanOneMebibyte) {
    // data: plus 2^20 - 6 bytes makes a line of exactly 1048576 bytes, the largest allowed. The
    // next line is one byte longer and ends the stream, so data: after is never sent.
    const std::string longest = "data: " + std::string((1 << 20) - 6, 'v');
    test_support::LoopbackServer server(
        script({sse(longest + "\n" + longest + "w\n" + "data: after\n"), Reply::http(404, "")}));
    std::vector<DriverMsg> messages;
    const std::string log = log_of([&] {
        Follower follower(base_url(server.port()));
        messages = follower.until_polls(1);
    });
    EXPECT_EQ(messages, (std::vector<DriverMsg>{event(longest.substr(6)), POLL}));
    EXPECT_EQ(log, "ota: push channel: stream line longer than 1048576 bytes\n");
}

TEST(FollowUpdateStream, LogsOnlyTheFirstFailureUntilAStreamDeliversAnEvent) {
    // The first 404 is logged and the next two are not. The stream that delivers 0.3.0 resets
    // this, so its UTF-8 failure is logged, while the 404s after it are not.
    test_support::LoopbackServer server(script({
        Reply::http(404, ""),
        Reply::http(404, ""),
        Reply::http(404, ""),
        sse("data: 0.3.0\n\xff\n"),
        Reply::http(404, ""),
    }));
    std::vector<DriverMsg> messages;
    const std::string log = log_of([&] {
        Follower follower(base_url(server.port()));
        messages = follower.until_polls(6);
    });
    EXPECT_EQ(messages, (std::vector<DriverMsg>{POLL, POLL, POLL, event("0.3.0"), POLL, POLL, POLL}));
    EXPECT_EQ(log, "ota: push channel: " + stream_url(server.port()) + ": status code 404\n" +
                       "ota: push channel: stream did not contain valid UTF-8\n");
}

TEST(FollowUpdateStream, LogsAfreshAfterAStreamThatStayedOpenPastTheLongLivedLimit) {
    test_support::LoopbackServer server(script({
        Reply::http(503, ""),
        Reply::http(503, ""),
        Reply::stream([](test_support::Connection& connection) {
            connection.send(SSE_HEAD);
            (void)connection.wait_for_stop(400ms);
        }),
        Reply::http(503, ""),
    }));
    ota::StreamTiming timing = quick_timing();
    // With long_lived at 200 ms, the stream held open for 400 ms counts as long-lived and resets
    // the logging. The 503 after it is then logged again, though no event came.
    timing.long_lived = 200ms;
    std::vector<DriverMsg> messages;
    const std::string log = log_of([&] {
        Follower follower(base_url(server.port()), timing);
        messages = follower.until_polls(5);
    });
    EXPECT_EQ(messages, (std::vector<DriverMsg>(5, POLL)));
    const std::string line = "ota: push channel: " + stream_url(server.port()) + ": status code 503\n";
    EXPECT_EQ(log, line + line);
}

TEST(FollowUpdateStream, NamesTheFirstUrlWhenARedirectLedToAnErrorStatus) {
    // Every request except /gone is redirected there, so the log names the final URL with the
    // first one in parentheses. Two polls show that the failure repeats but is logged once.
    test_support::LoopbackServer server([](const test_support::Request& request) {
        if (request.target == "/gone") return Reply::http(404, "");
        return Reply::http(302, "", {{"Location", "/gone"}});
    });
    const std::string log = log_of([&] {
        Follower follower(base_url(server.port()));
        EXPECT_EQ(follower.until_polls(2).size(), 2u);
    });
    EXPECT_EQ(log, "ota: push channel: " + base_url(server.port()) + "/gone: status code 404 (redirected from " +
                       stream_url(server.port()) + ")\n");
}

TEST(FollowUpdateStream, LogsAnUnreachableServiceOnceWithTheUrlAndKeepsPolling) {
    const test_support::ClosedPort closed;
    // A closed port, an empty base and an unsupported scheme each fail every attempt. The log line
    // starts with the requested URL and appears once across four polls; the error text after the
    // URL differs by case and is not checked.
    const std::string bases[] = {
        base_url(closed.port()),
        "",
        "ftp://127.0.0.1:" + std::to_string(closed.port()),
    };
    for (const std::string& base : bases) {
        const std::string log = log_of([&] {
            Follower follower(base);
            EXPECT_EQ(follower.until_polls(4), (std::vector<DriverMsg>(4, POLL)));
        });
        EXPECT_TRUE(log.starts_with("ota: push channel: " + ota::stream_url(base, "linux-deb") + ": ")) << log;
        EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    }
}

TEST(FollowUpdateStream, GivesUpOnAStreamSilentForTheIdleLimit) {
    ota::StreamTiming timing = quick_timing();
    // The first stream goes silent after its event and is dropped once 300 ms pass, with the limit
    // named in the log. The next stream's timeout is not logged, because no event came between the
    // two.
    timing.idle = 300ms;
    test_support::UpdateServer server;
    const std::string log = log_of([&] {
        Follower follower(server.base_url(), timing);
        ASSERT_TRUE(server.wait_for_streams(1, 10s));
        server.send_event("0.4.0");
        EXPECT_EQ(follower.until_polls(1), (std::vector<DriverMsg>{event("0.4.0"), POLL}));
        // Drop the inbox while the next stream idles, so the thread ends after it.
        follower.stop();
    });
    EXPECT_EQ(log, "ota: push channel: " + stream_url(server.port()) +
                       ": Operation timed out: no data received for 300 milliseconds\n");
}

// The limit is on silence between bytes, not on how long the stream lasts.
TEST(FollowUpdateStream, KeepsAStreamThatSendsSomethingWithinTheIdleLimit) {
    ota::StreamTiming timing = quick_timing();
    timing.idle = 400ms;
    std::string body;
    for (int i = 0; i < 10; ++i) body += ": ping\n";
    body += "data: done\n";
    test_support::UpdateServer server;
    // Seven-byte chunks, each one ping line, go out 100 ms apart, so every gap stays under the 400
    // ms limit while the 81-byte body takes over a second.
    server.serve("/api/update/stream", test_support::Route{.body = body, .chunk = 7, .pause = 100ms});
    std::vector<DriverMsg> messages;
    const auto start = std::chrono::steady_clock::now();
    const std::string log = log_of([&] {
        Follower follower(server.base_url(), timing);
        messages = follower.until_polls(1);
        follower.stop();
    });
    // Over a second in total shows that the stream outlived the idle limit without being cut.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(messages, (std::vector<DriverMsg>{event("done"), POLL}));
    EXPECT_EQ(log, "");
}

TEST(FollowUpdateStream, ReadsOnWhenTheDriverIsGoneAndEndsAtTheNextPoll) {
    test_support::LoopbackServer server(script({sse("data: 1\ndata: 2\n")}));
    auto [sender, receiver] = runtime::Channel<DriverMsg>::create();
    { auto gone = std::move(receiver); }
    ota::follow_update_stream(ota::StreamClosure{std::move(sender), base_url(server.port()), "linux-deb"},
                              quick_timing());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(StartUpdateStream, FollowsTheStreamOnAThreadNamedOtaPush) {
    const auto thread_names = [] {
        std::vector<std::string> names;
        // On Linux, each entry under /proc/self/task is a thread of this process, and its comm
        // file holds the thread's name followed by a newline.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            names.push_back(test_support::read_file(task.path() / "comm"));
        }
        return names;
    };
    auto [sender, receiver] = runtime::Channel<DriverMsg>::create();
    {
        // The stream stays open until the server stops; the thread then ends
        // quietly at its next poll, as the inbox is gone by then.
        test_support::LoopbackServer server([](const test_support::Request&) { return Reply::hold(); });
        // The held stream keeps the new thread inside its first request, so the thread is still
        // running when the names are counted.
        ASSERT_TRUE(
            ota::start_update_stream(ota::StreamClosure{std::move(sender), base_url(server.port()), "linux-deb"}));
        ASSERT_TRUE(server.wait_for_requests(1, 10s));
        EXPECT_EQ(server.requests().front().target, STREAM_TARGET);
        EXPECT_EQ(std::ranges::count(thread_names(), std::string("ota-push\n")), 1);
        auto gone = std::move(receiver);
    }
}
