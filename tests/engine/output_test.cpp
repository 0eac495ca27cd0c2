/*
 * Tests the pumps that read an engine's output. pump_engine_stdout sends a ready signal for the
 * first well-formed ready line and a closed signal at end of input, and it writes every other line
 * to a shared OutputTail; pump_engine_stderr writes only to the tail. The tail keeps the last
 * twenty lines, cuts each one to OutputTail::MAX_LINE_BYTES at a whole UTF-8 character, and
 * replaces invalid bytes with U+FFFD. Each test writes its bytes into a pipe or socket whose write
 * end then closes, so the pump reaches end of input and returns before the test reads the signals
 * and the tail.
 */
#include "engine/output.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/file_io.hpp"
#include "runtime/threads.hpp"
#include "support/repeated_text.hpp"

namespace {

using engine::EngineSignal;
using engine::OutputTail;

// What one pump run produced: every signal it sent, in order, and the tail text after it returned.
struct Pumped {
    std::vector<EngineSignal> signals;
    std::string tail;
};

// A pipe holding the bytes (up to 1 MiB), already closed for writing.
runtime::Fd pipe_with(const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    runtime::Fd read_end(ends[0]);
    runtime::Fd write_end(ends[1]);
    // F_SETPIPE_SZ returns the new capacity, which must hold every byte because nothing reads
    // while write_all runs; write_end closes on return, so the reader sees end of input right
    // after the bytes.
    EXPECT_GE(::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20), static_cast<int>(bytes.size()));
    EXPECT_TRUE(runtime::write_all(write_end.get(), bytes).has_value());
    return read_end;
}

Pumped pump_stdout(const std::string& bytes) {
    auto [sender, receiver] = runtime::Channel<EngineSignal>::create();
    auto tail = std::make_shared<OutputTail>();
    engine::pump_engine_stdout(pipe_with(bytes), std::move(sender), tail);
    // The tail is read after the pump has returned; the loop below drains the channel with a
    // deadline of now, so it takes only the signals already queued and stops at the first empty
    // read.
    Pumped pumped{{}, tail->text()};
    while (auto signal = receiver.recv_until(std::chrono::steady_clock::now())) pumped.signals.push_back(*signal);
    return pumped;
}

// One row: the bytes the engine prints, the port the ready line must yield (0 means none), and the
// tail that must remain.
struct ReadyCase {
    std::string output;
    std::uint16_t port;  // 0: not a ready line
    std::string tail;
};

TEST(EngineOutput, TellsReadyLinesFromOtherOutput) {
    // Rows set out the ready-line rules: whitespace around the line, including Unicode spaces and
    // a trailing CR, is trimmed; exactly one ASCII space follows the word; a single plus sign and
    // leading zeros are accepted; the value must be 1 to 65535 with nothing after it; the word is
    // case-sensitive. A rejected line stays in the tail as printed, minus its line end, so "
    // TOVRA_READY 0 " keeps both spaces.
    const std::vector<ReadyCase> cases = {
        {"TOVRA_READY 5123\r\n", 5123, ""},
        {"TOVRA_READY 5123\n", 5123, ""},
        {"  TOVRA_READY 5123 \t\n", 5123, ""},
        {"\u3000TOVRA_READY 5123\u00A0\n", 5123, ""},
        {"TOVRA_READY +5123\n", 5123, ""},
        {"TOVRA_READY 05123\n", 5123, ""},
        {"TOVRA_READY 65535\n", 65535, ""},
        {"TOVRA_READY 1", 1, ""},
        {" TOVRA_READY 0 \r\n", 0, " TOVRA_READY 0 "},
        {"TOVRA_READY 70000\n", 0, "TOVRA_READY 70000"},
        {"TOVRA_READY 65536\n", 0, "TOVRA_READY 65536"},
        {"TOVRA_READY  5123\n", 0, "TOVRA_READY  5123"},
        {"TOVRA_READY 5123 now\n", 0, "TOVRA_READY 5123 now"},
        {"TOVRA_READY\n", 0, "TOVRA_READY"},
        {"TOVRA_READY \n", 0, "TOVRA_READY "},
        {"TOVRA_READY +\n", 0, "TOVRA_READY +"},
        {"TOVRA_READY -\n", 0, "TOVRA_READY -"},
        {"TOVRA_READY -5123\n", 0, "TOVRA_READY -5123"},
        {"TOVRA_READY ++5123\n", 0, "TOVRA_READY ++5123"},
        {"TOVRA_READY 51a3\n", 0, "TOVRA_READY 51a3"},
        {"TOVRA_READY\t5123\n", 0, "TOVRA_READY\t5123"},
        {"tovra_ready 5123\n", 0, "tovra_ready 5123"},
        {"listening on 5123\n", 0, "listening on 5123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const Pumped pumped = pump_stdout(c.output);
        std::vector<EngineSignal> expected;
        // Every row ends with exactly one closed signal, and ready_port on the raw text must agree
        // with what the pump decided.
        if (c.port != 0) expected.push_back(EngineSignal::ready(c.port));
        expected.push_back(EngineSignal::closed());
        EXPECT_EQ(pumped.signals, expected);
        EXPECT_EQ(pumped.tail, c.tail);
        EXPECT_EQ(engine::ready_port(c.output), c.port == 0 ? std::nullopt : std::optional(c.port));
    }
}

// Only the first ready line becomes a signal; the second, though well-formed, is kept in the tail
// like any other output.
TEST(EngineOutput, KeepsALaterReadyLineAsOutput) {
    const Pumped pumped = pump_stdout("starting\nTOVRA_READY 5000\nTOVRA_READY 6000\n");
    EXPECT_EQ(pumped.signals, (std::vector{EngineSignal::ready(5000), EngineSignal::closed()}));
    EXPECT_EQ(pumped.tail, "starting\nTOVRA_READY 6000");
}

TEST(EngineOutput, SendsOnlyClosedForAnEngineThatPrintsNothing) {
    const Pumped pumped = pump_stdout("");
    EXPECT_EQ(pumped.signals, std::vector{EngineSignal::closed()});
    EXPECT_EQ(pumped.tail, "");
}

TEST(EngineOutput, KeepsTheLastTwentyLines) {
    std::string output;
    std::string expected;
    for (int line = 1; line <= 25; ++line) {
        output += "line " + std::to_string(line) + "\n";
        if (line >= 6) expected += fmt::format("{}line {}", line > 6 ? "\n" : "", line);
    }
    EXPECT_EQ(pump_stdout(output).tail, expected);
}

TEST(EngineOutput, DecodesInvalidUtf8AndReadsOn) {
    const Pumped pumped = pump_stdout("bad \xff\xfe\nTOVRA_READY 5000\nafter \xc3\n");
    EXPECT_EQ(pumped.signals, (std::vector{EngineSignal::ready(5000), EngineSignal::closed()}));
    // Each invalid byte becomes one U+FFFD: 0xff 0xfe give two, and the lone lead byte 0xc3 cut
    // off by the newline gives one; the ready line between them still counts.
    EXPECT_EQ(pumped.tail, "bad \uFFFD\uFFFD\nafter \uFFFD");
}

TEST(EngineOutput, EndsLinesAtNewlineWithOneCarriageReturnRemoved) {
    // Only a CR directly before LF is dropped: "b\r\r\n" keeps one CR, and a CR at end of input
    // with no LF after it is kept.
    EXPECT_EQ(pump_stdout("a\r\nb\r\r\n\nc\r").tail, "a\nb\r\n\nc\r");
}

TEST(EngineOutput, KeepsLinesLongerThanTheReadBufferWhole) {
    // The pump joins the long line across several reads; at 20000 bytes it is under
    // MAX_LINE_BYTES, so nothing is cut.
    const std::string long_line(20000, 'x');
    EXPECT_EQ(pump_stdout(long_line + "\nshort\n" + long_line).tail, long_line + "\nshort\n" + long_line);
}

// An engine that prints progress without line ends: every read brings a few
// bytes of one ever longer line. A packet socket makes each read return
// exactly one small write.
TEST(EngineOutput, KeepsUpWithALongLineThatArrivesInSmallPieces) {
    // 200000 pieces of 16 bytes make 3,200,000 bytes on one line, so the tail must be exactly
    // MAX_LINE_BYTES dots followed by "last", and the time limit catches a pump whose work per
    // read grows with the line.
    constexpr std::size_t PIECES = 200000;
    const std::string piece(16, '.');
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    runtime::Fd read_end(ends[0]);
    // The lambda owns the write end, which closes when the lambda ends; that end of input is what
    // lets pump_engine_stderr return.
    auto writer = runtime::spawn_thread("engine", [write_end = runtime::Fd(ends[1]), &piece] {
        for (std::size_t i = 0; i < PIECES; ++i) ::send(write_end.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
        ::send(write_end.get(), "\nlast", 5, MSG_NOSIGNAL);
    });
    auto tail = std::make_shared<OutputTail>();
    const auto start = std::chrono::steady_clock::now();
    engine::pump_engine_stderr(std::move(read_end), tail);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(writer.join());
    EXPECT_EQ(tail->text(), std::string(OutputTail::MAX_LINE_BYTES, '.') + "\nlast");
    // Reading it costs well under a second; rescanning the line at every
    // read took ten.
    EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(EngineOutput, CutsLongLinesToTheirWholeCharactersWithinTheCap) {
    constexpr std::size_t CAP = OutputTail::MAX_LINE_BYTES;
    const auto x = [](std::size_t count) { return std::string(count, 'x'); };
    // Each row shows where the cut falls: a multi-byte character that would cross the cap is
    // dropped whole, so a 3-byte character starting at CAP - 2 leaves CAP - 2 bytes, a 4-byte one
    // ending exactly at CAP stays, and CAP invalid bytes become 65536 / 3 = 21845 replacements, or
    // 65535 bytes.
    const struct {
        const char* name;
        std::string output;
        std::string tail;
    } cases[] = {
        {"at the cap", x(CAP) + "\r\nnext", x(CAP) + "\nnext"},
        {"one past it", x(CAP + 1) + "\nnext", x(CAP) + "\nnext"},
        {"far past it, no line end", x(3 * CAP) + "\xc3\xa9", x(CAP)},
        {"a character across the cap", x(CAP - 1) + "\u00e9\nnext", x(CAP - 1) + "\nnext"},
        {"three bytes across it", x(CAP - 2) + "\u20ac" + x(10), x(CAP - 2)},
        {"four bytes ending at it", x(CAP - 4) + "\U0001F600" + x(10), x(CAP - 4) + "\U0001F600"},
        {"four bytes across it", x(CAP - 3) + "\U0001F600" + x(10), x(CAP - 3)},
        {"replaced bytes", std::string(CAP, '\xff'), test_support::repeated("\uFFFD", CAP / 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(pump_stdout(c.output).tail, c.tail) << c.name;
}

// The other cases follow the constant; this one holds it to its value.
TEST(EngineOutput, KeepsALineOf65536BytesWholeAndCutsOneOf65537) {
    // MAX_LINE_BYTES is held to 65536: a line of exactly that length stays whole, and a line one
    // byte longer is cut back to it.
    EXPECT_EQ(pump_stdout(std::string(65536, 'x') + "\nnext").tail, std::string(65536, 'x') + "\nnext");
    EXPECT_EQ(pump_stdout(std::string(65537, 'x') + "\nnext").tail, std::string(65536, 'x') + "\nnext");
}

TEST(EngineOutput, StderrPumpKeepsEveryLineReadyLinesToo) {
    auto tail = std::make_shared<OutputTail>();
    // The stderr pump sends no signals, so the ready line is ordinary text, and the final 0xff
    // with no newline still becomes a line at end of input.
    engine::pump_engine_stderr(pipe_with("warning\nTOVRA_READY 5000\n\xff"), tail);
    EXPECT_EQ(tail->text(), "warning\nTOVRA_READY 5000\n\uFFFD");
}

TEST(EngineOutput, TailCountsPumpsThatEnded) {
    auto tail = std::make_shared<OutputTail>();
    // With a deadline of now, wait_for_writers only checks how many pumps have finished with this
    // tail: none before the pumps run, two after one stderr and one stdout pump.
    EXPECT_FALSE(tail->wait_for_writers(1, std::chrono::steady_clock::now()));
    engine::pump_engine_stderr(pipe_with(""), tail);
    auto [sender, receiver] = runtime::Channel<EngineSignal>::create();
    engine::pump_engine_stdout(pipe_with(""), std::move(sender), tail);
    EXPECT_TRUE(tail->wait_for_writers(2, std::chrono::steady_clock::now()));
}

TEST(EngineOutput, PumpGoesOnWhenTheReceiverIsGone) {
    auto [sender, receiver] = runtime::Channel<EngineSignal>::create();
    { auto dropped = std::move(receiver); }
    auto tail = std::make_shared<OutputTail>();
    // The receiver was dropped, so sending the ready signal fails; the pump has to keep reading
    // anyway, which is why "more" still reaches the tail while the ready line itself is not kept.
    engine::pump_engine_stdout(pipe_with("TOVRA_READY 5000\nmore\n"), std::move(sender), tail);
    EXPECT_EQ(tail->text(), "more");
}

}  // namespace
