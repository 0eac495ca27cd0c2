#pragma once
// The render service: a small HTTP server on 127.0.0.1 through which the
// engine uses this process's WebKit (POST /render, /browse, /settings-changed).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "render_shell/connection.hpp"
#include "render_shell/shell_ops.hpp"
#include "render_shell/workers.hpp"
#include "runtime/fd.hpp"
#include "runtime/result.hpp"

namespace render_shell {

// The GTK side as the start needs it.
struct GtkSide {
    // Initialises GTK on the calling thread; false when it cannot.
    std::function<bool()> init;
    // The workers, made once GTK is up, on the same thread.
    std::function<std::shared_ptr<Workers>()> make_workers;
};

// Starts the service once per process, when a display is named: initialises
// GTK, binds the listener, sets SHELL_ENV and starts the listener thread.
// True when it runs. Problems go to stderr. Call on the thread that runs the
// GTK main loop.
[[nodiscard]] bool start_render_service(const GtkSide& gtk, SettingsCallback on_settings);

// A listener on 127.0.0.1 at a port the system picks.
struct Listener {
    runtime::Fd socket;
    std::uint16_t port = 0;
};

// The error is the line the start prints: "render service: cannot bind: "
// and the system's text, or the bare system text when the port cannot be
// read. Any thread.
[[nodiscard]] runtime::Result<Listener> bind_render_listener();

// Body of the listener thread: accepts forever and hands each connection to
// a thread of its own, up to limits.max_connections at once. Never returns.
[[noreturn]] void serve_render_connections(runtime::Fd listener, std::string token, std::shared_ptr<ShellOps> ops,
                                           ConnectionLimits limits = {});

}  // namespace render_shell
