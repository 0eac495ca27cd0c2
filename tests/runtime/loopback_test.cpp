/*
 * Exercises the loopback socket helpers against a test server whose reply is scripted per test: a
 * slow drip, an endless flood or fixed raw bytes. connected() opens a socket and sends one
 * request, so each test starts with the server answering. Reads take an absolute deadline from
 * deadline_after, not a per-read time-out. Every missed deadline is expected to fail with the same
 * system text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "runtime/loopback.hpp"
#include "runtime/threads.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::LoopbackServer;
using test_support::Reply;

// A missed deadline is reported with the system's EAGAIN message text, not a message of its own.
const std::string TIMED_OUT = "Resource temporarily unavailable";

// EXPECT is used because gtest's ASSERT macros only work in functions returning void.
runtime::Fd connected(std::uint16_t port) {
    auto socket = runtime::connect_to_loopback(port, 2s);
    EXPECT_TRUE(socket) << socket.error();
    EXPECT_TRUE(runtime::send_all(socket->get(), "GET / HTTP/1.1\r\n\r\n", runtime::deadline_after(2s)));
    return std::move(*socket);
}

TEST(LoopbackSocket, TheDeadlineHoldsForTheWholeExchangeNotEachRead) {
    // The server drips bytes every 50 ms, so each single read succeeds quickly. Only a deadline
    // over the whole exchange stops at 300 ms, and the bound under 1 s shows it does not stretch.
    const LoopbackServer server([](const test_support::Request&) { return Reply::drip(50ms); });
    for (const bool whole_answer : {true, false}) {
        const runtime::Fd socket = connected(server.port());
        const auto start = Clock::now();
        const auto deadline = runtime::deadline_after(300ms);
        const auto received = whole_answer ? runtime::receive_to_end(socket.get(), 1 << 20, deadline)
                                           : runtime::receive_line(socket.get(), 1 << 20, deadline);
        EXPECT_EQ(received, runtime::Result<std::string>(runtime::fail(TIMED_OUT)));
        const auto took = Clock::now() - start;
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 1s);
    }
}

// Bytes are waiting, so no read would ever wait for the deadline.
TEST(LoopbackSocket, APassedDeadlineEndsReadingWhileThePeerStillSends) {
    const LoopbackServer server([](const test_support::Request&) { return Reply::flood(""); });
    const runtime::Fd socket = connected(server.port());
    std::string received;
    // One successful read comes first, so the refusals that follow are caused by the deadline, not
    // by a silent peer.
    ASSERT_TRUE(runtime::receive_some(socket.get(), received, 1, runtime::deadline_after(5s)));
    // A deadline of now has passed by the time of the call, so the read must fail though data is
    // waiting.
    EXPECT_EQ(runtime::receive_some(socket.get(), received, 1, Clock::now()),
              runtime::Result<std::size_t>(runtime::fail(TIMED_OUT)));
    EXPECT_EQ(runtime::receive_to_end(socket.get(), 1 << 20, Clock::now()),
              runtime::Result<std::string>(runtime::fail(TIMED_OUT)));
    // Given time, the endless flood instead runs into the cap, 1 << 20 = 1048576 bytes.
    EXPECT_EQ(runtime::receive_to_end(socket.get(), 1 << 20, runtime::deadline_after(5s)),
              runtime::Result<std::string>(runtime::fail("the answer is larger than 1048576 bytes")));
}

TEST(LoopbackSocket, ReceivesAnAnswerOfExactlyTheCapAndRefusesOneByteMore) {
    const struct {
        std::size_t cap;
        std::size_t sent;
        bool accepted;
    } cases[] = {
        {10, 10, true},
        {10, 11, false},
        // Past the first read, where reads grow with the answer.
        {100000, 100000, true},
        {100000, 100001, false},
    };
    for (const auto& c : cases) {
        const std::string answer(c.sent, 'a');
        // The server sends exactly sent bytes and ends. An answer equal to cap must arrive whole,
        // and one byte more must be refused with the cap in the message.
        LoopbackServer server([&](const test_support::Request&) { return Reply::raw(answer); });
        const runtime::Fd socket = connected(server.port());
        SCOPED_TRACE(fmt::format("{} bytes, cap {}", c.sent, c.cap));
        const auto received = runtime::receive_to_end(socket.get(), c.cap, runtime::deadline_after(5s));
        if (c.accepted) {
            ASSERT_TRUE(received) << received.error();
            EXPECT_EQ(received->size(), c.sent);
            // Compared with == so a mismatch does not print two strings of 100000 characters.
            EXPECT_TRUE(*received == answer);
        } else {
            ASSERT_FALSE(received) << received->size();
            EXPECT_EQ(received.error(), fmt::format("the answer is larger than {} bytes", c.cap));
        }
    }
}

TEST(LoopbackSocket, ReceivesALineOrUpToTheLimitOrTheEnd) {
    const struct {
        std::string sent;
        std::size_t limit;
        std::string line;
    } cases[] = {
        {"ok\nmore", 100, "ok\n"},
        {"abcdef", 4, "abcd"},
        {"no line end", 100, "no line end"},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const test_support::Request&) { return Reply::raw(c.sent); });
        const runtime::Fd socket = connected(server.port());
        // receive_line stops after the first newline and keeps it, stops at the limit without one,
        // or returns what came before the peer ended. "abcdef" with limit 4 gives "abcd".
        EXPECT_EQ(runtime::receive_line(socket.get(), c.limit, runtime::deadline_after(5s)), c.line) << c.sent;
    }
}

TEST(LoopbackSocket, ConnectingGivesTheSystemsReasons) {
    const test_support::ClosedPort refusing;
    const std::uint16_t closed = refusing.port();
    EXPECT_EQ(runtime::connect_to_loopback(closed, 2s).error(), "Connection refused");
    const test_support::UnansweredListener unanswered;
    const auto start = Clock::now();
    // The 200 ms connect time-out must end the attempt with the system's time-out text, well under
    // a second.
    EXPECT_EQ(runtime::connect_to_loopback(unanswered.port(), 200ms).error(), "Connection timed out");
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(LoopbackSocket, ListensOnTheLoopbackAtTheGivenOrAFreePort) {
    // Port 0 lets the system pick a free port, read back with local_port. Listening again on that
    // same port must fail with the system's address-in-use text.
    auto any = runtime::listen_on_loopback(0);
    ASSERT_TRUE(any) << any.error();
    const auto port = runtime::local_port(any->get());
    ASSERT_TRUE(port) << port.error();
    EXPECT_NE(*port, 0);
    const auto taken = runtime::listen_on_loopback(*port);
    EXPECT_EQ(taken.error(), "Address already in use");
}

}  // namespace
