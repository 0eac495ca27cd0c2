#pragma once
// The HTTP/1.x pieces of the service: header lookup, answers, and the
// content-length rule.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/loopback.hpp"
#include "runtime/result.hpp"

namespace render_shell {

inline constexpr std::uint64_t MAX_BODY = 262144;

// One answer before it is written.
struct Answer {
    std::uint16_t status = 200;
    std::string content_type;
    std::string body;

    // status with the body {"error": message}, as application/json.
    [[nodiscard]] static Answer error(std::uint16_t status, std::string_view message);
    bool operator==(const Answer&) const = default;
};

// The trimmed value of the first header line whose name (the text before its
// first ":", untrimmed) equals `name` in any ASCII letter case. Any thread.
[[nodiscard]] std::optional<std::string_view> header_value(std::span<const std::string_view> header_lines,
                                                           std::string_view name);

// Writes one complete answer with Connection: close before the deadline. A
// peer that has gone is an error, never SIGPIPE. Any thread.
[[nodiscard]] runtime::Result<void> write_response(int socket, std::uint16_t status, std::string_view content_type,
                                                   std::string_view body, runtime::Deadline deadline);

// write_response with the JSON error body. Any thread.
[[nodiscard]] runtime::Result<void> respond_error(int socket, std::uint16_t status, std::string_view message,
                                                  runtime::Deadline deadline);

[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);

// The body length a Content-Length value allows: an optional "+" and
// decimal digits only, 1 to 262144. Nothing otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

// True when the value is "Bearer " and the token, compared without an early
// exit so the time taken does not tell how much of a guess was right.
[[nodiscard]] bool bearer_matches(std::optional<std::string_view> value, std::string_view token);

}  // namespace render_shell
