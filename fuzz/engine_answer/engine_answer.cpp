// An answer on the engine's port, which another program may hold: any bytes
// give a status and body or nothing, never a crash; a chunked body encoded
// here in pieces of any size decodes to the pieces joined, in a whole answer
// as on its own.

#include <fmt/format.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "http/response.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw = fuzz_support::as_text(data, size);
    if (const std::optional<http::HttpResponse> response = http::parse_response(std::string(raw))) {
        expect(response->body.size() <= raw.size(), "the body is never longer than the answer");
    }
    (void)http::decode_chunked(raw);

    FuzzedDataProvider provider(data, size);
    std::string body;
    std::string chunked;
    while (provider.remaining_bytes() > 0) {
        const std::string piece = provider.ConsumeRandomLengthString();
        // A chunk of size 0 is the last one.
        if (piece.empty()) continue;
        chunked += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
        body += piece;
    }
    chunked += "0\r\n\r\n";
    expect(http::decode_chunked(chunked) == body, "chunks decode to the pieces joined");
    const std::optional<http::HttpResponse> answer =
        http::parse_response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked);
    expect(answer == http::HttpResponse{200, body}, "a chunked answer gives its status and body");
    return 0;
}
