#include "render_shell/service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "config/settings.hpp"
#include "render_shell/shell_env.hpp"
#include "runtime/file_io.hpp"
#include "runtime/threads.hpp"

namespace render_shell {
namespace {

void print_error(std::string_view line) { std::fputs(fmt::format("{}\n", line).c_str(), stderr); }

bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

runtime::Result<std::uint16_t> local_port(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return runtime::fail(runtime::os_error_text(errno));
    }
    return ntohs(address.sin_port);
}

EnvPairs env_pairs(std::uint16_t port, const std::string& token, const ShellOps& ops) {
    return {{"TOVRA_RENDER_SHELL", fmt::format("http://127.0.0.1:{}", port)},
            {"TOVRA_RENDER_SHELL_TOKEN", token},
            {"TOVRA_SHELL_OPS", shell_ops_names(ops)}};
}

}  // namespace

runtime::Result<Listener> bind_render_listener() {
    const auto cannot_bind = [] { return runtime::fail(fmt::format("render service: cannot bind: {}", runtime::os_error_text(errno))); };
    runtime::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return cannot_bind();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
        return cannot_bind();
    }
    Listener listener;
    listener.port = TRY(local_port(socket.get()));
    listener.socket = std::move(socket);
    return listener;
}

void serve_render_connections(runtime::Fd listener, std::string token, std::shared_ptr<ShellOps> ops,
                              ConnectionTimings timings) {
    for (;;) {
        runtime::Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors or memory: let other threads finish first.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        runtime::spawn_detached_thread("", [connection = std::move(connection), token, ops, timings]() mutable {
            handle_render_shell_connection(std::move(connection), std::move(token), std::move(ops), timings);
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
    if (!SHELL_ENV.set(env_pairs(listener->port, token, *ops))) {
        print_error("render service started twice");
        return false;
    }
    runtime::spawn_detached_thread("", [listener = std::move(listener->socket), token, ops]() mutable {
        serve_render_connections(std::move(listener), std::move(token), std::move(ops));
    });
    return true;
}

}  // namespace render_shell
