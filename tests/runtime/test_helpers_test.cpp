/*
 * Tests the test-support helpers. wait_for_file_text and wait_for_file_content poll a file until
 * it holds the wanted text or meets a predicate, and return the text last read when time runs out.
 * exchange_on_loopback sends raw bytes to a loopback port and returns the raw answer. It throws
 * std::runtime_error when the connection fails or no answer comes in time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for_file.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::wait_for_file_text;

TEST(WaitForFile, ReturnsTheContentOnceAnotherProcessWroteTheText) {
    test_support::TempDir dir;
    const auto file = dir / "log";
    test_support::ProgramRun run;
    run.program = "/bin/sh";
    // The shell blocks on read until a line arrives on stdin, so the file cannot appear before
    // write_stdin; this keeps the first short wait from racing the writer.
    run.arguments = {"-c", "read go; printf 'one\\ntwo\\n' > '" + file.string() + "'"};
    test_support::BackgroundProgram writer(run);
    EXPECT_EQ(wait_for_file_text(file, "two", 20ms), "");  // not there yet
    writer.write_stdin("go\n");
    EXPECT_EQ(wait_for_file_text(file, "two\n", 30s), "one\ntwo\n");
}

TEST(WaitForFile, ReturnsWhatItReadLastAtTheTimeOut) {
    test_support::TempDir dir;
    test_support::write_file(dir / "log", "partial");
    const auto started = std::chrono::steady_clock::now();
    // At the time-out the last text read is returned, and the call takes at least the full
    // time-out.
    EXPECT_EQ(wait_for_file_text(dir / "log", "never", 50ms), "partial");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    // A zero time-out still reads the file and checks the predicate once.
    EXPECT_EQ(test_support::wait_for_file_content(
                  dir / "log", [](std::string_view content) { return content.size() == 7; }, 0ms),
              "partial");
}

TEST(ExchangeOnLoopback, SendsTheBytesAndReturnsTheAnswerByteForByte) {
    // The doubled and trailing spaces in the header show the answer is returned without
    // normalizing.
    const std::string answer = "HTTP/1.1 200 OK\r\nX-Odd:  spaced \r\n\r\nbody";
    test_support::LoopbackServer server([&](const auto&) { return test_support::Reply::raw(answer); });
    const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(test_support::exchange_on_loopback(server.port(), request, 10s), answer);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].raw, request);
}

TEST(ExchangeOnLoopback, ThrowsWhenNothingListensOrNoAnswerComes) {
    const test_support::ClosedPort closed;
    EXPECT_THROW((void)test_support::exchange_on_loopback(closed.port(), "x", 10s), std::runtime_error);
    // This server never answers, so the 50 ms time-out must end in an exception instead of a hang.
    test_support::LoopbackServer silent([](const auto&) { return test_support::Reply::hold(); });
    EXPECT_THROW((void)test_support::exchange_on_loopback(silent.port(), "GET / HTTP/1.1\r\n\r\n", 50ms),
                 std::runtime_error);
}

}  // namespace
