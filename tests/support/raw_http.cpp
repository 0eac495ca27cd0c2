/*
 * Sends hand-written bytes to a loopback server and splits whatever comes back, without validating
 * it. raw_exchange connects, sends, optionally half-closes, reads until close or reset, and passes
 * the bytes to parse_raw_answer. post_request builds a well-formed POST for raw_exchange to send.
 * RawAnswer::header looks a header up by name, ignoring case.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "runtime/fd.hpp"
#include "runtime/file_io.hpp"

namespace test_support {

std::string RawAnswer::header(std::string_view name) const {
    // Both the stored name and the wanted one are lowercased on each comparison; the first match
    // wins, and a missing header gives "", the same as an empty value.
    const auto lower = [](std::string text) {
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(std::string(name))) return value;
    }
    return {};
}

RawAnswer parse_raw_answer(std::string raw) {
    RawAnswer answer;
    answer.raw = std::move(raw);
    const std::size_t end = answer.raw.find("\r\n\r\n");
    // Anything without an HTTP/1.1 status line and a blank line after the headers keeps status 0
    // and no headers or body; raw still holds every byte.
    if (!answer.raw.starts_with("HTTP/1.1 ") || end == std::string::npos) return answer;
    // The three characters after "HTTP/1.1 " are the code: "HTTP/1.1 413 Payload Too Large" gives
    // 413.
    answer.status = std::stoi(answer.raw.substr(9, 3));
    std::size_t line = answer.raw.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = answer.raw.find("\r\n", line);
        const std::string text = answer.raw.substr(line, next - line);
        const std::size_t colon = text.find(':');
        // The value starts two characters after the colon, skipping ": ".
        answer.headers.emplace_back(text.substr(0, colon), text.substr(std::min(text.size(), colon + 2)));
        line = next + 2;
    }
    // The body is everything after the blank line, not cut to Content-Length, because reading ran
    // until the server closed.
    answer.body = answer.raw.substr(end + 4);
    return answer;
}

RawAnswer raw_exchange(std::uint16_t port, std::string_view bytes, AfterSend after) {
    runtime::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect: " + runtime::os_error_text(errno));
    }
    // The server may answer before reading everything; a send that fails
    // then is expected, and the answer is still read.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE
        // in the test.
        const ssize_t count = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
    }
    // Half-closing tells the server no more bytes follow, for truncated-request tests, while the
    // answer can still be read.
    if (after == AfterSend::CloseWrite) ::shutdown(socket.get(), SHUT_WR);
    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        // On a reset the marker is appended and reading stops; bytes received before it stay in
        // raw.
        if (count < 0 && errno == ECONNRESET) raw += " reset";
        if (count <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(count));
    }
    return parse_raw_answer(std::move(raw));
}

std::string post_request(std::string_view path, std::string_view token, std::string_view body) {
    std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty token leaves the header out entirely.
    if (!token.empty()) request += "Authorization: Bearer " + std::string(token) + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

}  // namespace test_support
