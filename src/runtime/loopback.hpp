#pragma once
// TCP on 127.0.0.1 for the engine client, the hand-over, the render service
// and the engine's port probe. Every wait has a deadline for the whole
// exchange, not per read: a peer that drips one byte at a time cannot hold
// a thread longer than the deadline.

#include <sys/socket.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/fd.hpp"
#include "runtime/result.hpp"

namespace runtime {

using Deadline = std::chrono::steady_clock::time_point;

[[nodiscard]] inline Deadline deadline_after(std::chrono::steady_clock::duration limit) {
    return std::chrono::steady_clock::now() + limit;
}

// A listener on 127.0.0.1 at `port` (0: the system picks one), close-on-exec,
// with SO_REUSEADDR so that a port whose last connections are in TIME_WAIT
// is not mistaken for a taken one. The error is the OS text. Any thread.
[[nodiscard]] Result<Fd> listen_on_loopback(std::uint16_t port, int backlog = SOMAXCONN);

// The port a socket is bound to. Any thread.
[[nodiscard]] Result<std::uint16_t> local_port(int socket);

// Connects to 127.0.0.1:port, giving up after `limit` with the text of a
// timed-out connect. The error is the OS text. Any thread.
[[nodiscard]] Result<Fd> connect_to_loopback(std::uint16_t port, std::chrono::milliseconds limit);

// In the receive and send helpers a passed deadline fails with the text of a
// socket time-out, "Resource temporarily unavailable", also while the peer
// still sends; other errors are the OS text. Interrupted calls are retried.
// Any thread.

// Sends every byte. A peer that is gone is an error, never SIGPIPE.
[[nodiscard]] Result<void> send_all(int socket, std::string_view bytes, Deadline deadline);

// Sends every byte of the parts in order, handed to the kernel together so
// that a short head does not go out alone ahead of its body.
[[nodiscard]] Result<void> send_all(int socket, std::span<const std::string_view> parts, Deadline deadline);

// Appends up to max_bytes received to `buffer`: the count, 0 once the peer
// has closed.
[[nodiscard]] Result<std::size_t> receive_some(int socket, std::string& buffer, std::size_t max_bytes,
                                               Deadline deadline);

// Up to and including the first line feed, or what came before the end of
// the stream, or `limit` bytes, whichever comes first.
[[nodiscard]] Result<std::string> receive_line(int socket, std::size_t limit, Deadline deadline);

// Everything until the peer closes; more than max_bytes fails with "the
// answer is larger than N bytes".
[[nodiscard]] Result<std::string> receive_to_end(int socket, std::size_t max_bytes, Deadline deadline);

// Ends a connection so that the peer reads the answer rather than a reset:
// stops sending, drains what the peer still sends for up to `limit`, then
// closes. Any thread.
void close_lingering(Fd socket, std::chrono::milliseconds limit);

}  // namespace runtime
