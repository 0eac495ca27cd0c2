/*
 * Tests that mcp_stdio::LineReader splits the bytes read from a descriptor into lines that keep
 * their newline, hands out a final unterminated piece at end of input, and then returns nothing.
 * Each test writes into one end of a Unix socket pair and ends or stalls the input. It then
 * collects a fixed number of results through read_lines.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp_stdio/line_reader.hpp"
#include "runtime/fd.hpp"

namespace {

struct Pair {
    runtime::Fd reader;
    runtime::Fd writer;
};

// SOCK_CLOEXEC is ORed into the socket type. EXPECT rather than ASSERT is used because the helper
// returns a value; on failure both ends stay -1.
Pair socket_pair(int type = SOCK_STREAM) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
    return Pair{runtime::Fd(ends[0]), runtime::Fd(ends[1])};
}

// Each returned view is copied into an owned string, so the results outlive the reader, which is
// destroyed when the function returns.
std::vector<std::optional<std::string>> read_lines(int fd, std::size_t count) {
    mcp_stdio::LineReader reader(fd);
    std::vector<std::optional<std::string>> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::string_view> line = reader.next_line();
        lines.push_back(line ? std::optional<std::string>(*line) : std::nullopt);
    }
    return lines;
}

TEST(LineReader, HandsOutLinesAsTheyArrivedUpToTheEndOfInput) {
    Pair pair = socket_pair();
    // The carriage return, an empty line and a whitespace-only line come back exactly as written,
    // and "last" has no newline.
    const std::string input = "a\r\n\n  \nlast";
    ASSERT_EQ(::write(pair.writer.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Replacing the writer with an empty Fd drops the write end, so the reader reaches end of
    // input after "last" and the fifth call yields nullopt.
    pair.writer = runtime::Fd();
    EXPECT_EQ(read_lines(pair.reader.get(), 5),
              (std::vector<std::optional<std::string>>{"a\r\n", "\n", "  \n", "last", std::nullopt}));
}

TEST(LineReader, JoinsALineThatArrivesInSeveralReads) {
    // A message socket keeps the pieces apart, so each read returns one.
    Pair pair = socket_pair(SOCK_SEQPACKET);
    // Lines span piece borders: "first li"+"ne\n" forms one line, and "th"+"ir"+"d\n" forms
    // "third\n".
    for (const std::string piece : {"first li", "ne\nsecond\nth", "ir", "d\n", "last"}) {
        ASSERT_EQ(::write(pair.writer.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    // Shutting down the write side ends the input while the descriptor stays open.
    ASSERT_EQ(::shutdown(pair.writer.get(), SHUT_WR), 0);
    EXPECT_EQ(read_lines(pair.reader.get(), 5),
              (std::vector<std::optional<std::string>>{"first line\n", "second\n", "third\n", "last", std::nullopt}));
}

// A read error ends the input; the line it cut short is not handed out.
TEST(LineReader, HandsOutNoLineCutShortByAReadError) {
    Pair pair = socket_pair();
    // The 50 ms receive timeout, with the writer left open, makes the read after "half" fail
    // instead of seeing end of input.
    const timeval limit{0, 50'000};
    ASSERT_EQ(::setsockopt(pair.reader.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    const std::string input = "whole\nhalf";
    ASSERT_EQ(::write(pair.writer.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(read_lines(pair.reader.get(), 2), (std::vector<std::optional<std::string>>{"whole\n", std::nullopt}));
}

}  // namespace
