#pragma once
// Blocking socket reads for the service's connection threads.

#include <chrono>
#include <cstddef>
#include <string>

#include "runtime/fd.hpp"
#include "runtime/result.hpp"

namespace render_shell {

// Sets how long one receive may block; zero removes the limit. Any thread.
[[nodiscard]] bool set_receive_timeout(int socket, std::chrono::milliseconds timeout);

// Appends up to max_bytes received to `buffer`: the count (0 when the peer
// closed), or the system's error text. Interrupted receives are retried.
[[nodiscard]] runtime::Result<std::size_t> receive_some(int socket, std::string& buffer, std::size_t max_bytes);

// Ends the connection so that the peer reads the answer rather than a reset:
// stops sending, drains what the peer still sends for up to `limit`, then
// closes. Any thread.
void linger_close(runtime::Fd socket, std::chrono::milliseconds limit);

}  // namespace render_shell
