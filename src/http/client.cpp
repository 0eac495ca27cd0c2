#include "http/client.hpp"

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "runtime/file_io.hpp"
#include "runtime/loopback.hpp"
#include "runtime/result.hpp"

namespace http {
namespace {

constexpr std::chrono::milliseconds CONNECT_LIMIT{2000};
constexpr int HEALTH_LIMIT_S = 2;

std::string build_request(std::uint16_t port, std::string_view method, std::string_view path,
                          const std::vector<Header>& headers, std::string_view body) {
    std::string request = fmt::format(
        "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Length: {}\r\n",
        method, path, port, body.size());
    for (const auto& [name, value] : headers) request += fmt::format("{}: {}\r\n", name, value);
    request += "\r\n";
    request += body;
    return request;
}

}  // namespace

HttpError err_connect(std::string text) { return {HttpError::Kind::Connect, std::move(text)}; }

HttpError err_io(std::string text) { return {HttpError::Kind::Io, std::move(text)}; }

HttpError err_not_http() { return err_io("the engine did not answer with HTTP"); }

std::expected<HttpResponse, HttpError> http_request(std::uint16_t port, std::string_view method,
                                                    std::string_view path,
                                                    const std::vector<Header>& headers,
                                                    std::string_view body, int limit_s) {
    // A zero limit would leave no time at all.
    if (limit_s <= 0) return std::unexpected(err_io(runtime::os_error_text(EINVAL)));
    const runtime::Deadline deadline = runtime::deadline_after(std::chrono::seconds(limit_s));
    auto socket = runtime::connect_to_loopback(port, CONNECT_LIMIT);
    if (!socket) return std::unexpected(err_connect(std::move(socket).error()));
    const auto sent = runtime::send_all(socket->get(), build_request(port, method, path, headers, body), deadline);
    if (!sent) return std::unexpected(err_io(sent.error()));
    const auto answer = runtime::receive_to_end(socket->get(), deadline);
    if (!answer) return std::unexpected(err_io(answer.error()));
    auto response = parse_response(*answer);
    if (!response) return std::unexpected(err_not_http());
    return *std::move(response);
}

bool engine_healthy(std::uint16_t port) {
    const auto response = http_request(port, "GET", "/health", {}, {}, HEALTH_LIMIT_S);
    return response && response->status == 200;
}

}  // namespace http
