/*
 * Helpers for TCP sockets on the IPv4 loopback address in which every wait is bounded by a
 * deadline. Connecting uses a non-blocking socket and poll; each send and receive uses
 * MSG_DONTWAIT and falls back to poll until the Deadline, so a slow peer cannot hold a call past
 * it. Errors come back as the system's error text, and a time-out as the text for EAGAIN
 * (ETIMEDOUT while connecting). receive_some is the only read; receive_line, receive_to_end and
 * close_lingering are built on it.
 */
#include "runtime/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fmt/format.h>

#include "runtime/file_io.hpp"

namespace runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked of the kernel per read by receive_line, and the minimum per read in receive_to_end.
constexpr std::size_t READ_CHUNK = 16384;

std::unexpected<std::string> os_error(int error) { return fail(os_error_text(error)); }

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Milliseconds left, rounded up so that a wait never ends just before it.
int millis_until(Deadline deadline) {
    // Rounding up turns 0.3 ms left into 1, so poll still waits instead of spinning at 0; the
    // clamp keeps the value in int and makes a passed deadline 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
}

// 0 once the socket is ready for `events`, else the errno value: EAGAIN when
// the deadline passed, as a socket time-out reports it.
int wait_until_ready(int socket, short events, Deadline deadline, int timeout_error = EAGAIN) {
    for (;;) {
        const int left = millis_until(deadline);
        if (left == 0) return timeout_error;
        pollfd watch{socket, events, 0};
        // A poll time-out returns 0 and loops, and the next millis_until then gives 0 and
        // `timeout_error`. Ready also covers error or hang-up events, which the caller's next
        // socket call reports.
        const int ready = ::poll(&watch, 1, left);
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return errno;
    }
}

// 0 once a non-blocking connect has succeeded, else the errno value.
int finish_connect(int socket, std::chrono::milliseconds limit) {
    if (const int error = wait_until_ready(socket, POLLOUT, deadline_after(limit), ETIMEDOUT); error != 0) return error;
    int error = 0;
    socklen_t size = sizeof error;
    // Once the socket is writable, SO_ERROR holds the result of the connect: 0 or the errno value.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
    return error;
}

}  // namespace

Result<Fd> listen_on_loopback(std::uint16_t port, int backlog) {
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return os_error(errno);
    const int yes = 1;
    const sockaddr_in address = loopback_address(port);
    // SO_REUSEADDR allows binding a port whose earlier connections are still in TIME_WAIT. With
    // port 0 the kernel picks a port, which local_port reads back.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), backlog) != 0)
        return os_error(errno);
    return socket;
}

Result<std::uint16_t> local_port(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return os_error(errno);
    return ntohs(address.sin_port);
}

Result<Fd> connect_to_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
    // Non-blocking only while connecting, so that the wait can be bounded.
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return os_error(errno);
    const sockaddr_in address = loopback_address(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // EINTR also leaves the connection to finish asynchronously, so it is waited for like
        // EINPROGRESS; on loopback connect may also succeed at once.
        if (errno != EINPROGRESS && errno != EINTR) return os_error(errno);
        if (const int error = finish_connect(socket.get(), limit); error != 0) return os_error(error);
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    // Blocking is restored for callers that use the descriptor directly; the helpers here pass
    // MSG_DONTWAIT anyway.
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) return os_error(errno);
    return socket;
}

Result<void> send_all(int socket, std::string_view bytes, Deadline deadline) {
    return send_all(socket, std::span(&bytes, 1), deadline);
}

Result<void> send_all(int socket, std::span<const std::string_view> parts, Deadline deadline) {
    std::vector<iovec> left;
    for (const std::string_view part : parts) {
        // Empty parts are left out, and `left` holds copies of the iovecs that are advanced as
        // bytes are sent.
        if (!part.empty()) left.push_back(iovec{const_cast<char*>(part.data()), part.size()});
    }
    std::size_t first = 0;  // the part that is sent next
    while (first < left.size()) {
        msghdr message{};
        message.msg_iov = left.data() + first;
        // No more than IOV_MAX parts go in one call; the rest go in later rounds.
        message.msg_iovlen = std::min<std::size_t>(left.size() - first, IOV_MAX);
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            // A partial send is taken off the parts in order, e.g. parts of 3 and 5 bytes with 4
            // sent: the first is finished and the second advances by 1, leaving 4.
            for (auto count = static_cast<std::size_t>(sent); count > 0;) {
                const std::size_t taken = std::min(count, left[first].iov_len);
                left[first].iov_base = static_cast<char*>(left[first].iov_base) + taken;
                left[first].iov_len -= taken;
                count -= taken;
                if (left[first].iov_len == 0) ++first;
            }
            continue;
        }
        int error = errno;
        if (error == EINTR) continue;
        // A full send buffer waits for room until the deadline, and a time-out is reported as
        // EAGAIN.
        if (error == EAGAIN || error == EWOULDBLOCK) error = wait_until_ready(socket, POLLOUT, deadline);
        if (error != 0) return os_error(error);
    }
    return {};
}

// Appends up to `max_bytes` to `buffer` and returns the count; 0 means the peer has closed its
// side.
Result<std::size_t> receive_some(int socket, std::string& buffer, std::size_t max_bytes, Deadline deadline) {
    // A peer that always has more to send never lets a read wait, so the
    // deadline is checked before each one.
    if (millis_until(deadline) == 0) return os_error(EAGAIN);
    const std::size_t old_size = buffer.size();
    ssize_t got = -1;
    int error = 0;
    // Room is made without clearing it first.
    buffer.resize_and_overwrite(old_size + max_bytes, [&](char* data, std::size_t) {
        while (got < 0) {
            got = ::recv(socket, data + old_size, max_bytes, MSG_DONTWAIT);
            if (got >= 0) return old_size + static_cast<std::size_t>(got);
            error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) error = wait_until_ready(socket, POLLIN, deadline);
            if (error != 0) break;
        }
        return old_size;
    });
    if (got < 0) return os_error(error);
    return static_cast<std::size_t>(got);
}

Result<std::string> receive_line(int socket, std::size_t limit, Deadline deadline) {
    std::string line;
    std::string chunk;
    while (line.size() < limit) {
        chunk.clear();
        // A line longer than `limit` comes back cut at `limit` without an error, and an ending
        // stream gives what was read so far.
        if (TRY(receive_some(socket, chunk, std::min(READ_CHUNK, limit - line.size()), deadline)) == 0) break;
        const std::size_t end = chunk.find('\n');
        // The line keeps its newline; bytes received after it in the same chunk are not kept.
        line.append(chunk, 0, end == std::string::npos ? chunk.size() : end + 1);
        if (end != std::string::npos) break;
    }
    return line;
}

Result<std::string> receive_to_end(int socket, std::size_t max_bytes, Deadline deadline) {
    std::string answer;
    for (;;) {
        // Reads grow with the answer, so a long one takes few of them; one
        // byte past the cap tells an answer that is too long.
        const std::size_t want = std::min(std::max(READ_CHUNK, answer.size()), max_bytes + 1 - answer.size());
        if (TRY(receive_some(socket, answer, want, deadline)) == 0) return answer;
        if (answer.size() > max_bytes) return fail(fmt::format("the answer is larger than {} bytes", max_bytes));
    }
}

void close_lingering(Fd socket, std::chrono::milliseconds limit) {
    // Closing the write side shows the peer the end of the stream; its remaining data is then read
    // and thrown away until it closes or the time runs out, so data left unread at close does not
    // make TCP send a reset.
    if (::shutdown(socket.get(), SHUT_WR) != 0) return;
    const Deadline deadline = deadline_after(limit);
    std::string sink;
    for (;;) {
        sink.clear();
        const Result<std::size_t> received = receive_some(socket.get(), sink, 65536, deadline);
        // Any error, including the time-out, ends the drain; the socket closes when `socket` is
        // destroyed on return.
        if (!received || *received == 0) return;
    }
}

}  // namespace runtime
