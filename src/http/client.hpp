#pragma once
// A small HTTP/1.1 client for the engine on the loopback interface: one request
// per connection to 127.0.0.1, the answer read until the engine closes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/response.hpp"

namespace http {

struct HttpError {
    // Connect: no TCP connection was made, so no engine is listening.
    // Io: every failure after the connection was made.
    enum class Kind { Connect, Io };

    Kind kind;
    std::string text;  // the error's display form

    bool operator==(const HttpError&) const = default;
};

[[nodiscard]] HttpError err_connect(std::string text);
[[nodiscard]] HttpError err_io(std::string text);
// The Io error for an answer that does not parse as HTTP.
[[nodiscard]] HttpError err_not_http();

using Header = std::pair<std::string, std::string>;

// The longest answer taken. The largest ones are the MCP bridge's: an AI
// app gives the answer to a model that reads a few MiB of it at most, a
// picture included. Far past that, it still bounds what an engine gone
// wrong can make the shell hold.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{256} << 20;

// Sends one request to 127.0.0.1:port and returns the parsed answer. Host,
// Connection: close and Content-Length are written before the caller's
// headers. The whole exchange, connecting (at most 2 s) included, must end
// within limit_s (which must be positive): an engine that answers one byte
// at a time, or never stops sending, cannot hold the caller longer. An
// answer of more than max_answer bytes is an Io error. Any thread.
[[nodiscard]] std::expected<HttpResponse, HttpError> http_request(std::uint16_t port, std::string_view method,
                                                                  std::string_view path,
                                                                  const std::vector<Header>& headers,
                                                                  std::string_view body, int limit_s,
                                                                  std::size_t max_answer = MAX_ANSWER_BYTES);

// The status GET /health answers with within 2 s in all, or the failure.
// Any thread.
[[nodiscard]] std::expected<std::uint16_t, HttpError> health_status(std::uint16_t port);

// True when GET /health answers status 200 within 2 s in all. Any thread.
[[nodiscard]] bool engine_healthy(std::uint16_t port);

}  // namespace http
