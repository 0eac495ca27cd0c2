// JSON-RPC lines on the bridge's standard input, arriving in reads of any
// size: the lines handed out are exactly the input cut after each line feed.

#include <sys/socket.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "mcp_stdio/line_reader.hpp"
#include "runtime/file_io.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

namespace {

// Each piece arrives as one read; more pieces than this arrive together.
constexpr std::size_t MAX_PIECES = 64;

std::vector<std::string> cut_after_line_feeds(std::string_view input) {
    std::vector<std::string> lines;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::size_t length = end == std::string_view::npos ? input.size() : end + 1;
        lines.emplace_back(input.substr(0, length));
        input.remove_prefix(length);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // A message socket keeps the pieces apart, so each read returns one.
    int fds[2];
    expect(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "a socket pair is made");
    const runtime::Fd writer(fds[0]);
    const runtime::Fd reader(fds[1]);
    const int room = 1 << 20;
    (void)::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    std::string input;
    for (std::size_t count = 0; provider.remaining_bytes() > 0; ++count) {
        std::string piece =
            count + 1 < MAX_PIECES ? provider.ConsumeRandomLengthString() : provider.ConsumeRemainingBytesAsString();
        // An empty message would read as the end of the input.
        if (piece.empty()) continue;
        expect(runtime::write_all(writer.get(), piece).has_value(), "the piece is sent");
        input += piece;
    }
    expect(::shutdown(writer.get(), SHUT_WR) == 0, "the input ends");

    mcp_stdio::LineReader lines(reader.get());
    std::vector<std::string> read;
    while (const std::optional<std::string_view> line = lines.next_line()) read.emplace_back(*line);
    expect(read == cut_after_line_feeds(input), "the lines are the input cut after each line feed");
    return 0;
}
