#pragma once
// A render service on a real loopback listener whose operations the test
// supplies.

#include <memory>
#include <string>

#include "support/raw_http.hpp"
#include "support/render_service.hpp"

namespace render_shell_test {

inline const std::string TOKEN = std::string(32, '0') + std::string(32, 'f');

// Serves `ops` for the rest of the process; returns the port.
inline std::uint16_t serve(std::shared_ptr<render_shell::ShellOps> ops, render_shell::ConnectionLimits limits = {}) {
    return test_support::serve_render_ops(std::move(ops), TOKEN, limits);
}

inline test_support::RawAnswer post(std::uint16_t port, std::string_view path, std::string_view body) {
    return test_support::raw_exchange(port, test_support::post_request(path, TOKEN, body));
}

}  // namespace render_shell_test
