#pragma once
// One connection of the render service: one request, one answer (or none).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "render_shell/http_io.hpp"
#include "render_shell/shell_ops.hpp"
#include "runtime/fd.hpp"

namespace render_shell {

inline constexpr std::size_t MAX_HEAD = 16384;

struct ConnectionTimings {
    std::chrono::milliseconds read_timeout{10'000};
    // How long the close waits for the peer to stop sending.
    std::chrono::milliseconds linger{2'000};
};

// Body of a connection thread: reads the request, checks the token first,
// routes it, answers and closes. Any thread but the GTK main thread.
void handle_render_shell_connection(runtime::Fd socket, std::string token, std::shared_ptr<ShellOps> ops,
                                    const ConnectionTimings& timings = {});

// The /settings-changed route for a body already read. Runs the settings
// operation on the calling thread.
[[nodiscard]] Answer handle_settings_changed(std::string_view body, ShellOps& ops);

// The /browse route for a body already read; nothing when the connection is
// to be closed without an answer. Blocks while the page is browsed.
[[nodiscard]] std::optional<Answer> handle_browse(int socket, std::string_view body, ShellOps& ops);

// The /render route for a body already read; nothing when the connection is
// to be closed without an answer. Blocks while the page renders.
[[nodiscard]] std::optional<Answer> handle_render(int socket, std::string_view body, ShellOps& ops);

}  // namespace render_shell
