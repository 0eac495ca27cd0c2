/*
 * Exercises the single-instance hand-over. start_handover_server writes instance.ipc into a data
 * folder, holding a loopback port and a 32-hex-digit token, and serves commands on a thread.
 * send_handover reads that file, connects and sends one show or open line. A Recorder collects the
 * callbacks the listener makes, so each test can compare what a second start caused with what it
 * expected. The fixture starts one server per test and reads port and token back from
 * instance.ipc, so tests can either go through send_handover or speak the line protocol directly
 * with exchange.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "instance/handover.hpp"
#include "runtime/fd.hpp"
#include "runtime/loopback.hpp"
#include "runtime/threads.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_start_failure.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Events = std::vector<std::string>;

// Two links the listener is expected to accept and pass on to on_open unchanged.
const std::string JOIN_LINK = "tovra://join/team-review-twenty";
const std::string SETTINGS_LINK = "tovra://settings/account?focus=email";

// What the listener reported. Shared with the listener thread, which outlives
// the test.
struct Recorder {
    std::mutex mutex;
    Events events;
    // What both callbacks return; setting it to false stands for an event loop that is gone, and
    // the listener must still answer ok.
    bool loop_running = true;

    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns the events so far and leaves the list empty, so each check sees only what happened
    // since the last one; the lock matters because the listener thread appends at the same time.
    Events taken() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// Builds callbacks that log show, or open with the link, and return loop_running. Each lambda
// holds its own shared_ptr, so the Recorder lives as long as the listener keeps the callbacks.
instance::HandoverCallbacks recording(const std::shared_ptr<Recorder>& recorder) {
    return {
        // clang-format off
        .on_show = [recorder] {
            recorder->add("show");
            return recorder->loop_running;
        },
        .on_open = [recorder](const std::string& link) {
            recorder->add("open " + link);
            return recorder->loop_running;
        },
        // clang-format on
    };
}

// Port 0 lets the system pick a free loopback port, which local_port then reads back; the backlog
// is 16.
std::pair<runtime::Fd, std::uint16_t> bind_loopback() {
    auto listener = runtime::listen_on_loopback(0, 16);
    EXPECT_TRUE(listener) << listener.error();
    const auto port = runtime::local_port(listener->get());
    EXPECT_TRUE(port) << port.error();
    return {std::move(*listener), *port};
}

// Connects to the given loopback port, giving up after ten seconds.
runtime::Fd connect_to(std::uint16_t port) {
    auto connection = runtime::connect_to_loopback(port, 10s);
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
}

// Sends the bytes, ends the sending side, and returns everything received
// until the listener closes.
std::string exchange(std::uint16_t port, const std::string& bytes) {
    const runtime::Fd fd = connect_to(port);
    EXPECT_TRUE(runtime::send_all(fd.get(), bytes, runtime::deadline_after(10s)));
    ::shutdown(fd.get(), SHUT_WR);
    // Reads up to 1 MiB until the listener closes; a failed read yields the text receive failed,
    // which matches none of the expected replies.
    return runtime::receive_to_end(fd.get(), 1 << 20, runtime::deadline_after(10s)).value_or("receive failed");
}

// A data folder whose copy serves the hand-over.
class Handover : public testing::Test {
protected:
    // Starts the server in the temp folder and reads instance.ipc back. The file must be exactly a
    // decimal port, one space, 32 lowercase hex digits and a line feed. An ASSERT in SetUp stops
    // the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(instance::start_handover_server(dir.path(), recording(recorder)).has_value());
        const std::string ipc = test_support::read_file(dir / "instance.ipc");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(ipc, match, std::regex("([0-9]+) ([0-9a-f]{32})\n")));
        // stoi only sees digits, as the regex admits nothing else.
        port = static_cast<std::uint16_t>(std::stoi(match[1]));
        token = match[2];
    }

    test_support::TempDir dir;
    // Held by shared_ptr because the listener thread's callbacks keep a copy and may outlive the
    // fixture.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::uint16_t port = 0;
    std::string token;
};

TEST_F(Handover, ASecondStartMakesTheRunningCopyShowItsWindow) {
    // With no link the second start asks only for show; an empty Result<void> means success.
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt), runtime::Result<void>());
    EXPECT_EQ(recorder->taken(), Events{"show"});
}

TEST_F(Handover, ASecondStartWithALinkMakesTheRunningCopyShowTheWindowThenOpenIt) {
    // Each open makes the listener call on_show first and then on_open, and two hand-overs in turn
    // keep their order in the log.
    EXPECT_EQ(instance::send_handover(dir.path(), JOIN_LINK), runtime::Result<void>());
    EXPECT_EQ(instance::send_handover(dir.path(), SETTINGS_LINK), runtime::Result<void>());
    EXPECT_EQ(recorder->taken(), (Events{"show", "open " + JOIN_LINK, "show", "open " + SETTINGS_LINK}));
}

TEST_F(Handover, TheRunningCopyAnswersOkEvenWhenItsEventLoopIsGone) {
    // Both callbacks now return false, yet the reply is still ok, so the second copy reports no
    // error.
    recorder->loop_running = false;
    EXPECT_EQ(instance::send_handover(dir.path(), JOIN_LINK), runtime::Result<void>());
    EXPECT_EQ(recorder->taken(), (Events{"show", "open " + JOIN_LINK}));
}

TEST_F(Handover, RefusedCommandsGetNoAnswerSoTheSecondCopyReportsIt) {
    // A refused command gets no reply at all, so the sender reports this error.
    const runtime::Result<void> no_ok = runtime::fail("the running copy did not answer ok");
    EXPECT_EQ(instance::send_handover(dir.path(), "tovra://join/abc"), no_ok);
    EXPECT_EQ(instance::send_handover(dir.path(), " " + JOIN_LINK), no_ok);  // two spaces
    // Keeps the port but replaces the token with one other than the server wrote.
    test_support::write_file(dir / "instance.ipc", fmt::format("{} {}\n", port, std::string(32, '0')));
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt), no_ok);
    // None of the three refused commands reached a callback.
    EXPECT_EQ(recorder->taken(), Events{});
}

TEST_F(Handover, TheListenerParsesEachCommandLineStrictly) {
    const std::string show = "show " + token;
    // An open command needs one space between the token and the link, hence the trailing space.
    const std::string open = "open " + token + " ";
    // The rows show the line format: a lowercase command, one space, the exact token, and for open
    // one space and a link, ended by LF, CR LF or the end of the stream. An extra space, upper
    // case, a missing or wrong token, trailing words or a non-UTF-8 byte make the listener close
    // without replying. A line of 2176 bytes padded with CRs is still read and answered, while
    // 2177 bytes with no line feed are refused whether padded with CR or x.
    struct Case {
        std::string bytes;
        std::string reply;
        Events events;
    } cases[] = {
        {show + "\n", "ok\n", {"show"}},
        {show + "\r\n", "ok\n", {"show"}},
        {show, "ok\n", {"show"}},  // the end of the stream ends the line too
        {open + JOIN_LINK + "\n", "ok\n", {"show", "open " + JOIN_LINK}},
        {open + SETTINGS_LINK + "\n", "ok\n", {"show", "open " + SETTINGS_LINK}},
        {"show " + std::string(32, 'f') + "\n", "", {}},
        {"show  " + token + "\n", "", {}},
        {show + " \n", "", {}},
        {"SHOW " + token + "\n", "", {}},
        {"show\n", "", {}},
        {open + "tovra://join/abc\n", "", {}},
        {open + JOIN_LINK + " extra\n", "", {}},
        {"open " + token + "\n", "", {}},
        {show + "\xff\n", "", {}},
        // 2176 characters and the line feed are still read in full.
        {show + std::string(2176 - show.size(), '\r') + "\n", "ok\n", {"show"}},
        // 2177 characters without a line feed are too long.
        {show + std::string(2177 - show.size(), '\r'), "", {}},
        {show + std::string(2177 - show.size(), 'x'), "", {}},
    };
    // One server takes every row in turn, so each row also checks that the one before left the
    // listener able to accept again.
    for (const auto& c : cases) {
        // Labels a failure with the first 80 bytes and the full size, since some rows are over two
        // thousand bytes long.
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 80)) + " of " + std::to_string(c.bytes.size()));
        EXPECT_EQ(exchange(port, c.bytes), c.reply);
        // taken() clears the log, so each row is compared only with its own events.
        EXPECT_EQ(recorder->taken(), c.events);
    }
}

TEST_F(Handover, AClientThatSendsNothingIsDroppedWithinASecond) {
    // An open connection that never sends; the listener must drop it within a second so the real
    // hand-over is still served.
    const runtime::Fd idle = connect_to(port);
    const auto start = Clock::now();
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt), runtime::Result<void>());
    EXPECT_LT(Clock::now() - start, 1900ms);  // within the sender's own 2 s limit
    EXPECT_EQ(recorder->taken(), Events{"show"});
}

// The next start must not lose its link to a client that never finishes.
TEST_F(Handover, AClientThatDripsItsLineIsDroppedAfterASecondInAll) {
    const runtime::Fd slow = connect_to(port);
    std::atomic<bool> done{false};
    // Sends show and the real token one byte every 200 ms, 37 bytes taking about 7.4 s. Only a
    // limit on the whole line, not one per read, can free the listener in time.
    runtime::JoinHandle<void> dripper = runtime::spawn_thread("dripper", [&] {
        for (const char c : "show " + token) {
            // Stops once the test is done or a send fails, as it can after the listener has
            // dropped this connection.
            if (done || !runtime::send_all(slow.get(), std::string(1, c), runtime::deadline_after(1s))) return;
            std::this_thread::sleep_for(200ms);
        }
    });
    const auto start = Clock::now();
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt), runtime::Result<void>());
    EXPECT_LT(Clock::now() - start, 1900ms);
    // Tells the dripper to stop so that join returns soon instead of after the remaining sleeps.
    done = true;
    EXPECT_TRUE(dripper.join());
    // Only the hand-over's show is logged; the dripped line was never completed.
    EXPECT_EQ(recorder->taken(), Events{"show"});
}

TEST_F(Handover, InstanceIpcIsPrivateAndReplacedWholeNeverThroughALink) {
    struct stat info {};
    ASSERT_EQ(::stat((dir / "instance.ipc").c_str(), &info), 0);
    // Only the permission bits are compared; 0600 lets the owner alone read the token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    test_support::TempDir other;
    // A file with known content and mode 0644, which instance.ipc will point to.
    test_support::write_file(other / "victim", std::string(200, 'x'));
    ASSERT_EQ(::chmod((other / "victim").c_str(), 0644), 0);
    // instance.ipc is a symlink to the victim, so starting the server must replace the link
    // itself, neither writing through it nor changing the victim's mode.
    std::filesystem::create_symlink(other / "victim", other / "instance.ipc");
    ASSERT_TRUE(instance::start_handover_server(other.path(), recording(recorder)).has_value());
    EXPECT_EQ(test_support::read_file(other / "victim"), std::string(200, 'x'));
    ASSERT_EQ(::stat((other / "victim").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // lstat looks at the link's path itself, which must now be a regular file with mode 0600.
    ASSERT_EQ(::lstat((other / "instance.ipc").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string ipc = test_support::read_file(other / "instance.ipc");
    EXPECT_TRUE(std::regex_match(ipc, std::regex("[0-9]+ [0-9a-f]{32}\n"))) << ipc;
    EXPECT_NE(ipc.substr(ipc.find(' ')), " " + token + "\n");                            // a new token for every run
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.path()), {}), 2);  // no temp file left
}

TEST(HandoverServer, ReportsAFileItCannotWriteAndLeavesNoTempFile) {
    test_support::TempDir dir;
    // A folder named instance.ipc cannot be replaced by the file, and the error names the write
    // and carries the system's message.
    std::filesystem::create_directory(dir / "instance.ipc");
    EXPECT_EQ(instance::start_handover_server(dir.path(), {}),
              runtime::Result<void>(runtime::fail("write instance.ipc: Is a directory")));
    // Only that folder is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temp file left
}

TEST(HandoverServer, ReportsAThreadItCannotStart) {
    test_support::TempDir dir;
    runtime::Result<void> started;
    {
        // start_handover_server is expected to fail to start its thread while no_threads lives,
        // and the block ends its life before the checks.
        const test_support::ThreadStartFailure no_threads;
        started = instance::start_handover_server(dir.path(), {});
    }
    ASSERT_FALSE(started);
    // The error starts with the thread's name, instance-ipc; the system text after it is not
    // compared.
    EXPECT_TRUE(started.error().starts_with("start thread instance-ipc: ")) << started.error();
}

TEST(HandoverServer, AnEmptyTokenAcceptsNothing) {
    // Runs serve_handover directly, with an empty token, on its own detached thread instead of
    // through start_handover_server.
    auto [listener, port] = bind_loopback();
    auto recorder = std::make_shared<Recorder>();
    // The lambda owns the listener and a shared_ptr to the Recorder, since the detached thread
    // outlives this test.
    runtime::spawn_detached_thread("instance-ipc", [listener = std::move(listener), recorder]() mutable {
        instance::serve_handover(std::move(listener), "", recording(recorder));
    });
    // show, a space and the empty token is refused, with no reply and no callback.
    EXPECT_EQ(exchange(port, "show \n"), "");
    EXPECT_EQ(recorder->taken(), Events{});
}

TEST(SendHandover, ReportsAMissingOrUnreadableInstanceIpc) {
    test_support::TempDir dir;
    // Without instance.ipc the error carries the system's message for a missing file.
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt),
              runtime::Result<void>(runtime::fail("read instance.ipc: No such file or directory")));
    // A byte that is not valid UTF-8 makes the read fail before the contents are parsed.
    test_support::write_file(dir / "instance.ipc", "81 \xff\n");
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt),
              runtime::Result<void>(runtime::fail("read instance.ipc: stream did not contain valid UTF-8")));
    // A FIFO would wait for a writer for ever.
    std::filesystem::remove(dir / "instance.ipc");
    ASSERT_EQ(::mkfifo((dir / "instance.ipc").c_str(), 0600), 0);
    // The expected error shows that the file type is checked rather than waiting on the FIFO.
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt),
              runtime::Result<void>(runtime::fail("read instance.ipc: not a regular file")));
}

TEST(SendHandover, NeedsExactlyAPortAndAToken) {
    test_support::TempDir dir;
    // A loopback port that refuses connections, so a well-formed file gets as far as connect and
    // fails there.
    const test_support::ClosedPort refusing;
    const std::string closed = std::to_string(refusing.port());
    const runtime::Result<void> malformed = runtime::fail("instance.ipc is malformed");
    const runtime::Result<void> refused = runtime::fail("connect: Connection refused");
    // instance.ipc needs exactly two words separated by any white space, including line feeds, and
    // the final line feed is optional. The first word must be a decimal port of at most 65535,
    // with at most one plus sign and any leading zeros. The token's form is not checked before
    // connecting.
    struct Case {
        std::string ipc;
        runtime::Result<void> expected;
    } cases[] = {
        {"", malformed},
        {closed + "\n", malformed},
        {closed + " token extra\n", malformed},
        {"port token\n", malformed},
        {"65536 token\n", malformed},
        {"-1 token\n", malformed},
        {"+ token\n", malformed},
        {"++" + closed + " token\n", malformed},
        {"0x10 token\n", malformed},
        {closed + " token\n", refused},
        {"+" + closed + " token", refused},
        {" \t" + closed + "\n\n token \r\n", refused},
        {"000" + closed + " token\n", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ipc);
        // Each row overwrites the same file, so the rows do not affect one another.
        test_support::write_file(dir / "instance.ipc", c.ipc);
        EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt), c.expected);
    }
}

// A listener that takes one command and answers it as the test says.
struct OneAnswer {
    // Binds a loopback port, then on a thread accepts one connection, reads one byte at a time up
    // to the first line feed, sends the given reply and returns the line without its line feed.
    explicit OneAnswer(std::string reply) {
        auto [listener, bound] = bind_loopback();
        port = bound;
        received = runtime::spawn_thread("one-answer", [listener = std::move(listener), reply = std::move(reply)] {
            // Accepts only once; the connection closes when the lambda returns, which ends the
            // reply stream.
            const runtime::Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::string line;
            char c;
            while (::recv(connection.get(), &c, 1, 0) == 1 && c != '\n') line += c;
            ::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            return line;
        });
    }
    std::uint16_t port = 0;
    // join() yields the line the thread received, so a test can check what the client sent.
    std::optional<runtime::JoinHandle<std::string>> received;
};

TEST(SendHandover, SendsOneCommandLineAndAcceptsOnlyAnOkAnswer) {
    test_support::TempDir dir;
    const std::string token(32, 'a');
    // Leading white space, CR LF and later lines are accepted around ok, while okay, OK or nothing
    // fail, and a non-UTF-8 reply fails with its own error. The line sent is show or open, the
    // token, and for open the link, each separated by one space.
    struct Case {
        std::optional<std::string> link;
        std::string reply;
        std::string sent;
        runtime::Result<void> expected;
    } cases[] = {
        {std::nullopt, "ok\n", "show " + token, {}},
        {JOIN_LINK, "ok\n", "open " + token + " " + JOIN_LINK, {}},
        {std::nullopt, " \tok\r\n", "show " + token, {}},
        {std::nullopt, "ok", "show " + token, {}},
        {std::nullopt, "ok\nmore\n", "show " + token, {}},
        {std::nullopt, "okay\n", "show " + token, runtime::fail("the running copy did not answer ok")},
        {std::nullopt, "OK\n", "show " + token, runtime::fail("the running copy did not answer ok")},
        {std::nullopt, "", "show " + token, runtime::fail("the running copy did not answer ok")},
        {std::nullopt, "\xff\n", "show " + token, runtime::fail("reply: stream did not contain valid UTF-8")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A new server for each row, since each one serves a single connection.
        OneAnswer server(c.reply);
        test_support::write_file(dir / "instance.ipc", fmt::format("{} {}\n", server.port, token));
        EXPECT_EQ(instance::send_handover(dir.path(), c.link), c.expected);
        // Compared with the line the server read, which does not include the line feed.
        EXPECT_EQ(server.received->join(), std::optional(c.sent));
    }
}

TEST(SendHandover, GivesUpOnARunningCopyThatNeverAnswers) {
    test_support::TempDir dir;
    // The listener is bound but never accepts, so the connection completes in the backlog and no
    // reply comes.
    const auto [listener, port] = bind_loopback();  // connects, but nobody reads
    test_support::write_file(dir / "instance.ipc", fmt::format("{} {}\n", port, std::string(32, 'a')));
    const auto start = Clock::now();
    EXPECT_EQ(instance::send_handover(dir.path(), std::nullopt),
              runtime::Result<void>(runtime::fail("reply: Resource temporarily unavailable")));
    const auto waited = Clock::now() - start;
    // At least 1900 ms shows the sender waited out its limit, and under 5 s shows it then gave up.
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5s);
}

}  // namespace
