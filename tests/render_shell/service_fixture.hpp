#pragma once
// A render service on a real loopback listener whose operations the test
// supplies.

#include <memory>
#include <string>

#include "render_shell/service.hpp"
#include "runtime/threads.hpp"
#include "support/raw_http.hpp"

namespace render_shell_test {

inline const std::string TOKEN = std::string(32, '0') + std::string(32, 'f');

// Serves `ops` for the rest of the process; returns the port.
inline std::uint16_t serve(std::shared_ptr<render_shell::ShellOps> ops, render_shell::ConnectionTimings timings = {}) {
    auto listener = render_shell::bind_render_listener();
    if (!listener) throw std::runtime_error(listener.error());
    const std::uint16_t port = listener->port;
    runtime::spawn_detached_thread("", [socket = std::move(listener->socket), ops, timings]() mutable {
        render_shell::serve_render_connections(std::move(socket), TOKEN, std::move(ops), timings);
    });
    return port;
}

inline test_support::RawAnswer post(std::uint16_t port, std::string_view path, std::string_view body) {
    return test_support::raw_exchange(port, test_support::post_request(path, TOKEN, body));
}

}  // namespace render_shell_test
