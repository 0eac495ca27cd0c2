#pragma once
// Parsing of the engine's HTTP/1.1 answers, read whole until the engine closed
// the connection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace http {

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;  // after chunked decoding when the answer was chunked

    bool operator==(const HttpResponse&) const = default;
};

// The status and body of a complete answer, or nothing when it is not HTTP.
// Content-Length is ignored: the answer ends where the connection ended.
// Any thread.
[[nodiscard]] std::optional<HttpResponse> parse_response(std::string answer);

// True when a header line (the status line excluded) names chunked transfer
// coding. Any thread.
[[nodiscard]] bool response_is_chunked(std::span<const std::string_view> header_lines);

// The body carried by a chunked encoding (the bytes after the header block),
// or nothing when it is malformed or ends without its last, empty chunk.
// Any thread.
[[nodiscard]] std::optional<std::string> decode_chunked(std::string_view data);

}  // namespace http
