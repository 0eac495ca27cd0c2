#include "http/client.hpp"

#include <array>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "runtime/file_io.hpp"
#include "runtime/loopback.hpp"
#include "runtime/result.hpp"

namespace http {
namespace {

// Cap on the connect step alone; the caller's overall deadline still applies to it.
constexpr std::chrono::milliseconds CONNECT_LIMIT{2000};
constexpr int HEALTH_LIMIT_S = 2;
// The engine answers "ok".
constexpr std::size_t MAX_HEALTH_ANSWER_BYTES = 65536;

// The request up to its body, which is sent from where the caller holds it.
std::string build_head(std::uint16_t port, std::string_view method, std::string_view path,
                       const std::vector<Header>& headers, std::size_t body_size) {
    // Connection: close makes the engine end its answer by closing, which is how receive_to_end
    // finds the end. An empty body gives "Content-Length: 0".
    std::string head =
        fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Length: {}\r\n", method, path,
                    port, body_size);
    for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
    head += "\r\n";
    return head;
}

}  // namespace

HttpError err_connect(std::string text) { return {HttpError::Kind::Connect, std::move(text)}; }

HttpError err_io(std::string text) { return {HttpError::Kind::Io, std::move(text)}; }

HttpError err_not_http() { return err_io("the engine did not answer with HTTP"); }

std::expected<HttpResponse, HttpError> http_request(std::uint16_t port, std::string_view method, std::string_view path,
                                                    const std::vector<Header>& headers, std::string_view body,
                                                    int limit_s, std::size_t max_answer) {
    // A zero limit would leave no time at all.
    if (limit_s <= 0) return std::unexpected(err_io(runtime::os_error_text(EINVAL)));
    // Taken before connecting, so the connection time counts against limit_s too.
    const runtime::Deadline deadline = runtime::deadline_after(std::chrono::seconds(limit_s));
    auto socket = runtime::connect_to_loopback(port, CONNECT_LIMIT);
    if (!socket) return std::unexpected(err_connect(std::move(socket).error()));
    const std::string head = build_head(port, method, path, headers, body.size());
    // Head and body go out as two pieces, so the body is never copied into the head.
    const std::array<std::string_view, 2> request = {head, body};
    const auto sent = runtime::send_all(socket->get(), request, deadline);
    if (!sent) return std::unexpected(err_io(sent.error()));
    auto answer = runtime::receive_to_end(socket->get(), max_answer, deadline);
    if (!answer) return std::unexpected(err_io(answer.error()));
    auto response = parse_response(*std::move(answer));
    if (!response) return std::unexpected(err_not_http());
    return *std::move(response);
}

std::expected<std::uint16_t, HttpError> health_status(std::uint16_t port) {
    const auto response = http_request(port, "GET", "/health", {}, {}, HEALTH_LIMIT_S, MAX_HEALTH_ANSWER_BYTES);
    if (!response) return std::unexpected(response.error());
    return response->status;
}

// Compares the expected value itself: any error, or any status other than 200, gives false.
bool engine_healthy(std::uint16_t port) { return health_status(port) == 200; }

}  // namespace http
