/*
 * Holds the HTTP/1.x helpers the connection code uses: finding a header's value, writing an answer
 * with a JSON error body, reading Content-Length, and checking the bearer token. Each answer is
 * written as a head followed by the body, both before one deadline, and always with Connection:
 * close. The helpers share no state.
 */
#include "render_shell/http_io.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "runtime/unicode.hpp"

namespace render_shell {
namespace {

// Only ASCII letters change, so header names match case-insensitively without regard to locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Comparing sizes first keeps equal from walking strings of different lengths.
    return a.size() == b.size() && std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

}  // namespace

Answer Answer::error(std::uint16_t status, std::string_view message) {
    // The replace handler turns invalid UTF-8 in the message into U+FFFD instead of letting dump
    // throw.
    nlohmann::ordered_json body = {{"error", message}};
    return Answer{status, "application/json",
                  body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

std::optional<std::string_view> header_value(std::span<const std::string_view> header_lines, std::string_view name) {
    for (std::string_view line : header_lines) {
        const std::size_t colon = line.find(':');
        // Lines without a colon cannot be headers and are skipped.
        if (colon == std::string_view::npos) continue;
        // The name part is not trimmed, so "Authorization :" does not match "authorization"; only
        // the value is trimmed.
        if (equal_ignoring_case(line.substr(0, colon), name)) return runtime::trim_white_space(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    // Any status not listed, such as 500, gets this phrase.
    default: return "Internal Server Error";
    }
}

runtime::Result<void> write_response(int socket, std::uint16_t status, std::string_view content_type,
                                     std::string_view body, runtime::Deadline deadline) {
    const std::string head =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status,
                    reason_phrase(status), content_type, body.size());
    // If the head fails to send, the body is never sent and that error is returned.
    TRY(runtime::send_all(socket, head, deadline));
    return runtime::send_all(socket, body, deadline);
}

runtime::Result<void> respond_error(int socket, std::uint16_t status, std::string_view message,
                                    runtime::Deadline deadline) {
    const Answer answer = Answer::error(status, message);
    return write_response(socket, answer.status, answer.content_type, answer.body, deadline);
}

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Stops before length * 10 + digit could pass the uint64 maximum, so a value with too many
        // digits gives nothing rather than wrapping.
        if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        length = length * 10 + digit;
    }
    // "0" and anything over MAX_BODY give nothing, so "262145" fails while "+262144" passes.
    if (length < 1 || length > MAX_BODY) return std::nullopt;
    return length;
}

bool bearer_matches(std::optional<std::string_view> value, std::string_view token) {
    constexpr std::string_view SCHEME = "Bearer ";
    // Checking the full size first lets the loop below index both given and token up to
    // token.size().
    if (!value || value->size() != SCHEME.size() + token.size() || !value->starts_with(SCHEME)) return false;
    const std::string_view given = value->substr(SCHEME.size());
    // OR-ing the XOR of every byte pair leaves difference zero only when all bytes match, and
    // every byte is visited either way.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    // Keeps the compiler from turning the loop into an early-exit compare.
    return static_cast<volatile unsigned char&>(difference) == 0;
}

}  // namespace render_shell
