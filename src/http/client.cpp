#include "http/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "runtime/fd.hpp"
#include "runtime/result.hpp"

namespace http {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{2000};
constexpr int kSendTimeoutS = 2;
constexpr int kHealthTimeoutS = 2;

using Step = std::expected<void, HttpError>;

std::string os_text(int error) { return std::generic_category().message(error); }

// Waits for a non-blocking connect to finish; returns 0 or the errno value.
int wait_for_connect(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd watch{fd, POLLOUT, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
        return error;
    }
}

// Connects without blocking so the wait can be bounded, then makes the socket
// blocking again for the time-outs set on it.
std::expected<runtime::Fd, HttpError> connect_loopback(std::uint16_t port) {
    runtime::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(err_connect(os_text(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(err_connect(os_text(errno)));
        if (const int error = wait_for_connect(fd.get()); error != 0)
            return std::unexpected(err_connect(os_text(error)));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return std::unexpected(err_connect(os_text(errno)));
    return fd;
}

Step set_timeout(int fd, int option, int seconds) {
    // A zero time-out would mean waiting forever.
    if (seconds <= 0) return std::unexpected(err_io(os_text(EINVAL)));
    const timeval limit{seconds, 0};
    if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) < 0)
        return std::unexpected(err_io(os_text(errno)));
    return {};
}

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

Step send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return std::unexpected(err_io(os_text(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// Reads until the engine closes; a receive time-out (EAGAIN) is an error.
std::expected<std::string, HttpError> receive_all(int fd) {
    std::string answer;
    std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got == 0) return answer;
        if (got > 0) {
            answer.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            return std::unexpected(err_io(os_text(errno)));
        }
    }
}

}  // namespace

HttpError err_connect(std::string text) { return {HttpError::Kind::Connect, std::move(text)}; }

HttpError err_io(std::string text) { return {HttpError::Kind::Io, std::move(text)}; }

HttpError err_not_http() { return err_io("the engine did not answer with HTTP"); }

std::expected<HttpResponse, HttpError> http_request(std::uint16_t port, std::string_view method,
                                                    std::string_view path,
                                                    const std::vector<Header>& headers,
                                                    std::string_view body, int receive_timeout_s) {
    const runtime::Fd fd = TRY(connect_loopback(port));
    TRY(set_timeout(fd.get(), SO_RCVTIMEO, receive_timeout_s));
    TRY(set_timeout(fd.get(), SO_SNDTIMEO, kSendTimeoutS));
    TRY(send_all(fd.get(), build_request(port, method, path, headers, body)));
    const std::string answer = TRY(receive_all(fd.get()));
    auto response = parse_response(answer);
    if (!response) return std::unexpected(err_not_http());
    return *std::move(response);
}

bool engine_healthy(std::uint16_t port) {
    const auto response = http_request(port, "GET", "/health", {}, {}, kHealthTimeoutS);
    return response && response->status == 200;
}

}  // namespace http
