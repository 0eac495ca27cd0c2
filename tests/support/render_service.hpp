#pragma once
// A render service on a real loopback listener, serving the operations a
// test or benchmark gives it for the rest of the process.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "render_shell/service.hpp"
#include "runtime/threads.hpp"

namespace test_support {

// Returns the listener's port; throws when no port can be bound. Any thread.
inline std::uint16_t serve_render_ops(std::shared_ptr<render_shell::ShellOps> ops, std::string token,
                                      render_shell::ConnectionLimits limits = {}) {
    auto listener = render_shell::bind_render_listener();
    if (!listener) throw std::runtime_error(listener.error());
    const std::uint16_t port = listener->port;
    runtime::spawn_detached_thread(
        "", [socket = std::move(listener->socket), token = std::move(token), ops = std::move(ops), limits]() mutable {
            render_shell::serve_render_connections(std::move(socket), std::move(token), std::move(ops), limits);
        });
    return port;
}

}  // namespace test_support
