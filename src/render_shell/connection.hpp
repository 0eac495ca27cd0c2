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

// The engine needs few connections at once (one render runs at a time, at
// most four browse operations); the rest of the room is for renders waiting
// on the render lock. Each connection costs a thread, so beyond this one is
// turned away with 503.
inline constexpr unsigned MAX_CONNECTIONS = 64;

struct ConnectionLimits {
    // The whole request, head and body, must arrive within this.
    std::chrono::milliseconds read_limit{10'000};
    // How long the close waits for the peer to stop sending.
    std::chrono::milliseconds linger{2'000};
    unsigned max_connections = MAX_CONNECTIONS;
    // The peer must take the whole answer within this; the engine reads it
    // at once, even a large picture.
    std::chrono::milliseconds write_limit{60'000};
};

// Body of a connection thread: reads the request, checks the token first,
// routes it, answers and closes. Any thread but the GTK main thread.
void handle_render_shell_connection(runtime::Fd socket, std::string token, std::shared_ptr<ShellOps> ops,
                                    const ConnectionLimits& limits = {});

// Answers 503 to a connection over the limit and closes it, without ever
// blocking: the listener thread calls it.
void turn_away_connection(runtime::Fd socket);

// The /settings-changed route for a body already read. Runs the settings
// operation on the calling thread.
[[nodiscard]] Answer handle_settings_changed(std::string_view body, ShellOps& ops);

// The /browse route for a body already read. Blocks while the page is
// browsed.
[[nodiscard]] Answer handle_browse(std::string_view body, ShellOps& ops);

// The /render route for a body already read. Blocks while the page renders.
[[nodiscard]] Answer handle_render(std::string_view body, ShellOps& ops);

}  // namespace render_shell
