/*
 * Wraps setsockopt and recv for blocking reads with a time limit; linger_close uses both to drain
 * a connection after its answer so the peer reads that answer rather than a reset.
 */
#include "render_shell/socket_io.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "runtime/file_io.hpp"

namespace render_shell {

bool set_receive_timeout(int socket, std::chrono::milliseconds timeout) {
    timeval value{};
    // 1500 ms gives tv_sec 1 and tv_usec 500000.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

runtime::Result<std::size_t> receive_some(int socket, std::string& buffer, std::size_t max_bytes) {
    const std::size_t old_size = buffer.size();
    // Grows the buffer first so recv writes straight into it, then shrinks it to what arrived; on
    // close or error it returns to its old size.
    buffer.resize(old_size + max_bytes);
    ssize_t count = 0;
    do {
        count = ::recv(socket, buffer.data() + old_size, max_bytes, 0);
    } while (count < 0 && errno == EINTR);
    // Saved before the resize, which may change errno.
    const int error = errno;
    buffer.resize(old_size + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count < 0) return runtime::fail(runtime::os_error_text(error));
    return static_cast<std::size_t>(count);
}

void linger_close(runtime::Fd socket, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    if (::shutdown(socket.get(), SHUT_WR) != 0) return;
    const auto deadline = Clock::now() + limit;
    std::string sink;
    // Each round recomputes the time left to one fixed deadline, so the whole drain stays within
    // `limit`; it ends at the deadline, on peer close or on error.
    for (auto left = limit; left > std::chrono::milliseconds::zero();
         left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())) {
        if (!set_receive_timeout(socket.get(), left)) return;
        // Drained bytes are thrown away; only whether any arrived matters.
        sink.clear();
        const auto received = receive_some(socket.get(), sink, 65536);
        if (!received || *received == 0) return;
    }
}

}  // namespace render_shell
