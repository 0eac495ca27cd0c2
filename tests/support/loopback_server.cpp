/*
 * Runs a threaded loopback test server, plus helpers that keep a port closed or unanswered. The
 * constructor binds a listener and a wake pipe, then starts accept_loop, which polls both and
 * gives each accepted socket a slot in open_ and its own thread running serve. serve reads one
 * request, records it under mutex_, notifies changed_ and asks the handler for a Reply. It then
 * sends bytes, runs a stream or waits for stopping_, and finish closes the socket. The destructor
 * sets stopping_, shuts down the sockets not yet closed, writes to the pipe and joins every
 * thread; mutex_ guards requests_, open_ and stopping_.
 */
#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "runtime/loopback.hpp"

namespace test_support {
namespace {

constexpr std::string_view HEAD_END = "\r\n\r\n";
// Far past any answer a test peer sends, pictures included.
constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{1} << 30;

[[noreturn]] void throw_os(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // For example, "  text/plain " gives "text/plain", and text made only of blanks gives an empty
    // view.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Fills in everything but the body from the head (without its blank line).
void parse_head(std::string_view head, Request& request) {
    // For the head "GET /a HTTP/1.1\r\nHost: x:1", the method is GET and the target /a. Each later
    // line is split at its first colon, giving the name Host and the value x:1. Lines without a
    // colon are skipped.
    std::size_t line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const std::size_t method_end = first.find(' ');
    request.method = first.substr(0, method_end);
    if (method_end != std::string_view::npos) {
        const std::string_view rest = first.substr(method_end + 1);
        request.target = rest.substr(0, rest.find(' '));
    }
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
}

// A missing or non-numeric Content-Length leaves length at 0, so such a request is read as having
// no body.
std::size_t content_length(const Request& request) {
    const std::string text = request.header("Content-Length");
    std::size_t length = 0;
    std::from_chars(text.data(), text.data() + text.size(), length);
    return length;
}

// Reads one request; nothing when the peer closes before the blank line.
std::optional<Request> read_request(int fd) {
    Request request;
    std::array<char, 16384> buffer;
    std::size_t head_end = std::string::npos;
    std::size_t total = 0;
    // Reads until the head is found, then until raw holds the head, the blank line and
    // Content-Length bytes. For example, head_end 40 and length 5 give total 49. Bytes past total
    // that came in the last read stay in raw and in body.
    while (head_end == std::string::npos || request.raw.size() < total) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        // A closed peer or a failed recv ends the read, and a body that was cut short is kept as
        // received.
        if (got <= 0) break;
        request.raw.append(buffer.data(), static_cast<std::size_t>(got));
        if (head_end == std::string::npos && (head_end = request.raw.find(HEAD_END)) != std::string::npos) {
            parse_head(std::string_view(request.raw).substr(0, head_end), request);
            total = head_end + HEAD_END.size() + content_length(request);
        }
    }
    if (head_end == std::string::npos) return std::nullopt;
    request.body = request.raw.substr(std::min(head_end + HEAD_END.size(), request.raw.size()));
    return request;
}

// Test peers read what they are sent; a minute is only a guard.
bool send_all(int fd, std::string_view bytes) {
    return runtime::send_all(fd, bytes, runtime::deadline_after(std::chrono::minutes(1))).has_value();
}

// Codes not listed here get the phrase "Status" instead of failing.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

sockaddr_in loopback_address(std::uint16_t port, const std::string& host = "127.0.0.1") {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + host);
    return address;
}

// A loopback socket bound to a free port, with SO_REUSEADDR so that tests can
// run back to back.
runtime::Fd bind_free_port(int type_flags, std::uint16_t& port, const std::string& host = "127.0.0.1") {
    runtime::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0));
    if (!fd) throw_os("socket");
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) throw_os("setsockopt");
    // Port 0 lets the kernel choose a free port, and getsockname then reads back the port it
    // chose.
    sockaddr_in address = loopback_address(0, host);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) throw_os("bind");
    socklen_t size = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) < 0) throw_os("getsockname");
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::string Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equal_ignoring_case(key, name)) return value;
    return {};
}

bool Connection::send(std::string_view bytes) { return send_all(fd_, bytes); }

// Waits on the server's condition variable, which the destructor notifies after it sets stopping_,
// so a stream's wait returns early on shutdown.
bool Connection::wait_for_stop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(server_.mutex_);
    return server_.changed_.wait_for(lock, timeout, [&] { return server_.stopping_; });
}

Reply Reply::raw(std::string bytes) {
    Reply reply;
    reply.bytes_ = std::move(bytes);
    return reply;
}

Reply Reply::http(std::uint16_t status, std::string body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
    // For example, http(404, "no") gives "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno";
    // any extra headers go between Content-Length and the blank line.
    std::string bytes =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n", status, reason_phrase(status), body.size());
    for (const auto& [name, value] : headers) bytes += fmt::format("{}: {}\r\n", name, value);
    return raw(bytes + "\r\n" + body);
}

// With empty bytes, serve sends nothing and finish closes the socket.
Reply Reply::close() { return raw({}); }

Reply Reply::hold() {
    Reply reply;
    reply.kind_ = Kind::Hold;
    return reply;
}

Reply Reply::stream(std::function<void(Connection&)> run) {
    Reply reply;
    reply.kind_ = Kind::Stream;
    reply.run_ = std::move(run);
    return reply;
}

Reply Reply::drip(std::chrono::milliseconds interval) {
    return stream([interval](Connection& connection) {
        // Stops when a send fails or when the server begins stopping.
        while (connection.send("x") && !connection.wait_for_stop(interval)) {
        }
    });
}

Reply Reply::flood(std::string head) {
    return stream([head = std::move(head)](Connection& connection) {
        // Stops only when a send fails, which the destructor's shutdown of the socket brings
        // about.
        const std::string body(65536, 'x');
        if (!connection.send(head)) return;
        while (connection.send(body)) {
        }
    });
}

LoopbackServer::LoopbackServer(Handler handler, const std::string& host) : handler_(std::move(handler)) {
    // Nonblocking, so accept4 returns at once when a connection that poll reported has already
    // gone.
    listener_ = bind_free_port(SOCK_NONBLOCK, port_, host);
    if (::listen(listener_.get(), SOMAXCONN) < 0) throw_os("listen");
    std::array<int, 2> wake{};
    // The wake pipe lets the destructor interrupt the acceptor's poll, which has no time limit.
    if (::pipe2(wake.data(), O_CLOEXEC) < 0) throw_os("pipe2");
    wake_read_.reset(wake[0]);
    wake_write_.reset(wake[1]);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting down the open sockets ends recv and send calls blocked in serve threads and
        // streams, so those threads can be joined.
        for (const Open& open : open_)
            if (!open.closed) ::shutdown(open.fd, SHUT_RDWR);
    }
    changed_.notify_all();
    const char wake = 0;
    (void)!::write(wake_write_.get(), &wake, 1);
    acceptor_.join();
    // Walked without the lock, because the acceptor, the only code that adds to threads_, has
    // already been joined.
    for (std::thread& thread : threads_) thread.join();
}

std::vector<Request> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::accept_loop() {
    std::array<pollfd, 2> watch{{{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}}};
    for (;;) {
        // A poll error other than EINTR ends accepting.
        if (::poll(watch.data(), watch.size(), -1) < 0 && errno != EINTR) return;
        // The wake pipe is checked first, so a stop wins over a waiting connection.
        if (watch[1].revents != 0) return;
        if (watch[0].revents == 0) continue;
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;  // the peer left before it was accepted, or EINTR
        std::lock_guard lock(mutex_);
        // A connection that arrives while stopping would never be woken.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_.push_back({fd, false});
        // Each thread gets an index rather than a reference, because open_ may reallocate as later
        // connections arrive.
        threads_.emplace_back([this, index = open_.size() - 1] { serve(index); });
    }
}

void LoopbackServer::serve(std::size_t index) {
    const int fd = [&] {
        std::lock_guard lock(mutex_);
        // Reads the fd under the lock, since the acceptor may be growing open_ at the same time.
        return open_[index].fd;
    }();
    if (std::optional<Request> request = read_request(fd)) {
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so wait_for_requests sees the request even when
            // the reply holds the connection.
            requests_.push_back(*request);
        }
        changed_.notify_all();
        Reply reply = handler_(*request);
        if (reply.kind_ == Reply::Kind::Bytes) send_all(fd, reply.bytes_);
        if (reply.kind_ == Reply::Kind::Stream) {
            Connection connection(*this, fd);
            reply.run_(connection);
        }
        if (reply.kind_ == Reply::Kind::Hold) {
            std::unique_lock lock(mutex_);
            // A Hold reply keeps the socket open without sending anything until the destructor
            // sets stopping_.
            changed_.wait(lock, [&] { return stopping_; });
        }
    }
    finish(index);
}

void LoopbackServer::finish(std::size_t index) {
    std::lock_guard lock(mutex_);
    ::close(open_[index].fd);
    open_[index].closed = true;
}

// Bound but never listening, so connections to this port are refused.
ClosedPort::ClosedPort() { socket_ = bind_free_port(0, port_); }

UnansweredListener::UnansweredListener() {
    listener_ = bind_free_port(0, port_);
    if (::listen(listener_.get(), 0) < 0) throw_os("listen");
    // With a backlog of zero this one queued connection fills it; the
    // listener drops every later handshake.
    auto filler = runtime::connect_to_loopback(port_, std::chrono::seconds(10));
    if (!filler) throw std::runtime_error("connect: " + filler.error());
    filler_ = std::move(*filler);
}

std::string exchange_on_loopback(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout) {
    auto fd = runtime::connect_to_loopback(port, timeout);
    if (!fd) throw std::runtime_error("connect: " + fd.error());
    if (!send_all(fd->get(), bytes)) throw_os("send");
    auto answer = runtime::receive_to_end(fd->get(), MAX_ANSWER_BYTES, runtime::deadline_after(timeout));
    if (!answer) throw std::runtime_error("recv: " + answer.error());
    return std::move(*answer);
}

}  // namespace test_support
