// A small stand-in for tovra-engine: it keeps the engine's side of the
// contract with the shell (environment, ready line, /health, /mcp, the web
// pages, exit when stdin closes) and leaves traces for tests to read.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "files.hpp"
#include "knobs.hpp"
#include "routes.hpp"

namespace {

using dev_engine::Knobs;
using dev_engine::LineLog;

// A page in WebKit keeps several connections open between its requests, each
// holding a server thread; with room to spare a health probe never waits
// behind them.
constexpr int SERVER_THREADS = 16;
constexpr size_t MAX_BODY_BYTES = 64 << 20;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// PORT missing or empty means any free port, like "0".
std::optional<int> port_from_env() {
    std::string text = env_text("PORT");
    if (text.empty()) return 0;
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int port = std::stoi(text);
    if (port > 65535) return std::nullopt;
    return port;
}

// Once threads run, the process ends here: static destructors must not run
// under a thread that still writes a log.
[[noreturn]] void finish(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

int exit_early(const dev_engine::ExitEarly& exit_early) {
    dev_engine::write_all(STDOUT_FILENO, exit_early.output);
    dev_engine::write_all(STDERR_FILENO, exit_early.output);
    return exit_early.code;
}

// The shell asks the engine to stop by closing its stdin.
void watch_stdin(LineLog& events, bool ignore_stdin) {
    std::thread([&events, ignore_stdin] {
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got > 0 || (got < 0 && errno == EINTR)) continue;
            break;
        }
        events.append("stdin closed");
        if (!ignore_stdin) finish(0);
    }).detach();
}

// One line that never ends, as from an engine stuck printing progress; each
// write returns only once the shell has read the one before.
void flood_stderr(std::size_t bytes, LineLog& events) {
    if (bytes == 0) return;
    const std::string chunk = std::string(65535, 'x') + "\u00e9";
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t size = std::min(left, chunk.size());
        if (!dev_engine::write_all(STDERR_FILENO, std::string_view(chunk).substr(0, size))) return;
        left -= size;
    }
    events.append("stderr flood written");
}

void announce_ready(int port, const Knobs& knobs, LineLog& events) {
    if (knobs.skip_ready) return;
    std::thread([port, knobs, &events] {
        std::this_thread::sleep_for(std::chrono::milliseconds(knobs.ready_delay_ms));
        if (knobs.invalid_utf8) dev_engine::write_all(STDOUT_FILENO, "bad bytes \xff\xfe\xc3\n");
        dev_engine::write_all(STDOUT_FILENO, "TOVRA_READY " + std::to_string(port) + "\n");
        flood_stderr(static_cast<std::size_t>(knobs.stderr_flood), events);
    }).detach();
}

void configure(httplib::Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
    server.set_payload_max_length(MAX_BODY_BYTES);
    // Not the library's SO_REUSEPORT: two engines must never share a port.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
}

// Returns the bound port, or -1.
int bind_loopback(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

}  // namespace

int main() {
    // A reader that went away must turn into a failed write, not a crash.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    dev_engine::write_env_json(cwd / "dev-engine-env.json");
    const Knobs knobs =
        dev_engine::add_embedded_knobs("/proc/self/exe", dev_engine::read_knobs(cwd / "dev-engine.json"));
    if (knobs.exit_early) return exit_early(*knobs.exit_early);

    std::optional<int> port = port_from_env();
    if (!port) {
        std::fprintf(stderr, "dev-engine: PORT is not a port number: %s\n", env_text("PORT").c_str());
        return 2;
    }
    static LineLog requests(cwd / "dev-engine-requests.log");
    static LineLog events(cwd / "dev-engine-events.log");
    static LineLog shell_events(cwd / "dev-engine-shell-events.log");
    watch_stdin(events, knobs.ignore_stdin);

    httplib::Server server;
    configure(server);
    dev_engine::install_routes(server, {env_text("TOVRA_MCP_TOKEN"), env_text("TOVRA_WEB_DIST"), knobs.health_status,
                                        knobs.version, &requests, &shell_events});
    int bound = bind_loopback(server, *port);
    // Like a real engine, one whose port was taken after the shell chose it
    // takes another and announces that one.
    if (bound < 0 && *port != 0) bound = bind_loopback(server, 0);
    if (bound < 0) {
        std::fprintf(stderr, "dev-engine: cannot listen on 127.0.0.1:%d\n", *port);
        finish(1);
    }
    announce_ready(bound, knobs, events);
    finish(server.listen_after_bind() ? 0 : 1);
}
