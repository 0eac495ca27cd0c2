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

Pair socket_pair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return Pair{runtime::Fd(ends[0]), runtime::Fd(ends[1])};
}

std::vector<std::optional<std::string>> read_lines(int fd, std::size_t count) {
    mcp_stdio::LineReader reader(fd);
    std::vector<std::optional<std::string>> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(reader.next_line());
    return lines;
}

TEST(LineReader, HandsOutLinesAsTheyArrivedUpToTheEndOfInput) {
    Pair pair = socket_pair();
    const std::string input = "a\r\n\n  \nlast";
    ASSERT_EQ(::write(pair.writer.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    pair.writer = runtime::Fd();
    EXPECT_EQ(read_lines(pair.reader.get(), 5),
              (std::vector<std::optional<std::string>>{"a\r\n", "\n", "  \n", "last", std::nullopt}));
}

// A read error ends the input; the line it cut short is not handed out.
TEST(LineReader, HandsOutNoLineCutShortByAReadError) {
    Pair pair = socket_pair();
    const timeval limit{0, 50'000};
    ASSERT_EQ(::setsockopt(pair.reader.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    const std::string input = "whole\nhalf";
    ASSERT_EQ(::write(pair.writer.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(read_lines(pair.reader.get(), 2), (std::vector<std::optional<std::string>>{"whole\n", std::nullopt}));
}

}  // namespace
