/*
 * Starts the render service and runs its accept loop. The start checks for a display, initialises
 * GTK, builds the operations over the GTK workers, binds a loopback port the system picks, and
 * publishes the address, a fresh token and the offered operation names through SHELL_ENV before
 * handing the listener to a detached thread. That thread accepts forever and gives each connection
 * a detached thread of its own, counting open connections in one shared atomic.
 */
#include "render_shell/service.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "config/settings.hpp"
#include "render_shell/shell_env.hpp"
#include "runtime/file_io.hpp"
#include "runtime/loopback.hpp"
#include "runtime/threads.hpp"

namespace render_shell {
namespace {

void print_error(std::string_view line) { std::fputs(fmt::format("{}\n", line).c_str(), stderr); }

// True when DISPLAY or WAYLAND_DISPLAY is set to a non-empty value; with neither, no GTK start is
// tried.
bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// One of the connections being served; the count goes down however the
// connection's thread ends.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<std::atomic<unsigned>> open) : open_(std::move(open)) {}
    ConnectionSlot(ConnectionSlot&&) noexcept = default;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    // A moved-from slot holds no counter, so moving the slot into a thread's closure never counts
    // a connection off twice.
    ~ConnectionSlot() {
        if (open_) open_->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<unsigned>> open_;
};

EnvPairs env_pairs(std::uint16_t port, const std::string& token, const ShellOps& ops) {
    return {{"TOVRA_RENDER_SHELL", fmt::format("http://127.0.0.1:{}", port)},
            {"TOVRA_RENDER_SHELL_TOKEN", token},
            {"TOVRA_SHELL_OPS", shell_ops_names(ops)}};
}

}  // namespace

runtime::Result<Listener> bind_render_listener() {
    auto socket = runtime::listen_on_loopback(0);
    if (!socket) return runtime::fail(fmt::format("render service: cannot bind: {}", socket.error()));
    Listener listener;
    listener.port = TRY(runtime::local_port(socket->get()));
    listener.socket = std::move(*socket);
    return listener;
}

void serve_render_connections(runtime::Fd listener, std::string token, std::shared_ptr<ShellOps> ops,
                              ConnectionLimits limits) {
    // Shared with every ConnectionSlot, which each hold it until their connection's closure is
    // destroyed.
    const auto open = std::make_shared<std::atomic<unsigned>>(0);
    for (;;) {
        runtime::Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors or memory: let other threads finish first.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Interrupted or aborted accepts are retried at once; other failures wait 10 ms first.
            continue;
        }
        // fetch_add returns the count before this connection: with max_connections of 8 a ninth
        // sees 8, takes its increment back and is turned away.
        if (open->fetch_add(1) >= limits.max_connections) {
            open->fetch_sub(1);
            turn_away_connection(std::move(connection));
            continue;
        }
        runtime::spawn_detached_thread(
            "", [connection = std::move(connection), token, ops, limits, slot = ConnectionSlot(open)]() mutable {
                handle_render_shell_connection(std::move(connection), std::move(token), std::move(ops), limits);
            });
    }
}

bool start_render_service(const GtkSide& gtk, SettingsCallback on_settings) {
    if (!display_named()) return false;
    if (!gtk.init()) {
        print_error("render service: GTK could not start, no render service");
        return false;
    }
    auto ops = make_shell_ops(gtk.make_workers(), std::move(on_settings));
    auto listener = bind_render_listener();
    if (!listener) {
        print_error(listener.error());
        return false;
    }
    std::string token = config::new_token();
    // The once-only set is the guard against a second start; it runs after GTK and the bind, so a
    // second call still does those first.
    if (!SHELL_ENV.set(env_pairs(listener->port, token, *ops))) {
        print_error("render service started twice");
        return false;
    }
    // The listener socket moves into the thread; token and ops are copied in.
    runtime::spawn_detached_thread("", [listener = std::move(listener->socket), token, ops]() mutable {
        serve_render_connections(std::move(listener), std::move(token), std::move(ops));
    });
    return true;
}

}  // namespace render_shell
