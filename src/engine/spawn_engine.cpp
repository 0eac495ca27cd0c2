// Starting one engine: port, token, environment, output pumps, ready wait.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "engine/output.hpp"
#include "engine/supervisor.hpp"
#include "render_shell/shell_env.hpp"
#include "runtime/channel.hpp"
#include "runtime/file_io.hpp"
#include "runtime/loopback.hpp"
#include "runtime/process.hpp"
#include "runtime/spawn.hpp"
#include "runtime/threads.hpp"
#include "text_table/text_table.hpp"
#include "update_store/version.hpp"

namespace engine {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Ports below this are never tried: the system picks one instead.
constexpr std::uint16_t LOWEST_SAVED_PORT = 1024;

// Binds a listener on 127.0.0.1 at the port (0: any), closes it and gives
// the port it had. The listener reuses addresses as the engine does, so
// connections of a previous engine still in TIME_WAIT do not make the port
// look taken.
runtime::Result<std::uint16_t> probe_port(std::uint16_t port) {
    const runtime::Fd socket = TRY(runtime::listen_on_loopback(port, 1));
    return runtime::local_port(socket.get());
}

runtime::Result<std::uint16_t> choose_port(const std::optional<config::Settings>& saved) {
    if (saved && saved->port >= LOWEST_SAVED_PORT) {
        if (auto port = probe_port(saved->port)) return port;
    }
    return probe_port(0);
}

// The engine runs in the data folder, so a relative path would point elsewhere.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

struct Launch {
    std::filesystem::path data_dir;
    std::filesystem::path resources_dir;
    std::filesystem::path engine_exe;
    std::filesystem::path web_dir;
    std::uint16_t port = 0;
    std::string token;
};

Env engine_environment(const Launch& launch) {
    const std::optional<std::filesystem::path> shell = runtime::current_executable();
    Env env{
        {"TOVRA_PROFILE", "desktop"},
        {"PORT", std::to_string(launch.port)},
        {"TOVRA_DATA", launch.data_dir.string()},
        {"TOVRA_MCP_TOKEN", launch.token},
        {"TOVRA_WEB_DIST", launch.web_dir.string()},
        {"TOVRA_PATHKIT", (launch.resources_dir / "pathkit.wasm").string()},
        {"TOVRA_RESOURCES", launch.resources_dir.string()},
        {"TOVRA_APP_VERSION", std::string(update_store::APP_VERSION)},
        {"TOVRA_SHELL_EXE", shell ? shell->string() : std::string()},
    };
    for (auto& pair : render_shell::shell_env()) env.push_back(std::move(pair));
    return env;
}

runtime::Result<runtime::Child> start_process(const Launch& launch) {
    runtime::SpawnOptions options;
    options.program = launch.engine_exe;
    options.env_set = engine_environment(launch);
    options.working_dir = launch.data_dir;
    options.stdin_mode = runtime::Stdio::Pipe;
    options.stdout_mode = runtime::Stdio::Pipe;
    options.stderr_mode = runtime::Stdio::Pipe;
    runtime::Result<runtime::Child> child = runtime::spawn(options);
    if (!child) return runtime::fail(fmt::format("Cannot start {}: {}", launch.engine_exe.string(), child.error()));
    return child;
}

// Hands the child's output pipes to two detached pump threads; they outlive
// the start and read until the engine closes its output.
runtime::Receiver<EngineSignal> start_pumps(runtime::Child& child, const std::shared_ptr<OutputTail>& tail) {
    auto [sender, receiver] = runtime::Channel<EngineSignal>::create();
    runtime::spawn_detached_thread(
        "", [output = std::move(child.stdout_pipe()), sender = std::move(sender), tail]() mutable {
            pump_engine_stdout(std::move(output), std::move(sender), std::move(tail));
        });
    runtime::spawn_detached_thread("", [errors = std::move(child.stderr_pipe()), tail]() mutable {
        pump_engine_stderr(std::move(errors), std::move(tail));
    });
    return std::move(receiver);
}

// The start failed because the engine's output ended before its ready line.
std::string stopped_while_starting(EngineProcess& process, const OutputTail& tail, const SpawnTiming& timing) {
    // Bounded by the stop's grace and kill: an engine that closed its output
    // but ignores its stdin must not hold the engine lock for ever.
    stop_child(process);
    const std::optional<runtime::ExitStatus> status = process.exit_status();
    tail.wait_for_writers(2, std::chrono::steady_clock::now() + timing.last_output);
    const std::string status_text = status ? status->describe() : std::string();
    return text_table::tr(text_table::TextKey::EngineStopped, {{"status", status_text}, {"tail", tail.text()}});
}

// The port from the ready line, or the error text after stopping the engine.
runtime::Result<std::uint16_t> wait_until_ready(EngineProcess& process, runtime::Receiver<EngineSignal>& signals,
                                                const OutputTail& tail, int wait_seconds, const SpawnTiming& timing) {
    const auto wait = timing.ready_wait.value_or(std::chrono::seconds(wait_seconds));
    const auto signal = signals.recv_until(std::chrono::steady_clock::now() + wait);
    if (signal && signal->kind == EngineSignal::Kind::Ready) return signal->port;
    if (signal || signal.error() == runtime::RecvError::Closed)
        return runtime::fail(stopped_while_starting(process, tail, timing));
    stop_child(process);
    return runtime::fail(text_table::tr(text_table::TextKey::EngineTimedOut,
                                        {{"seconds", std::to_string(wait_seconds)}, {"tail", tail.text()}}));
}

runtime::Result<Launch> prepare_launch(const std::filesystem::path& data_dir,
                                       const std::filesystem::path& resources_dir,
                                       const update_store::EnginePaths& paths,
                                       const std::optional<config::Settings>& saved) {
    Launch launch{absolute_path(data_dir),
                  absolute_path(resources_dir),
                  absolute_path(paths.engine_exe),
                  absolute_path(paths.web_dir),
                  0,
                  ""};
    launch.port = TRY(choose_port(saved));
    launch.token = saved ? saved->token : config::new_token();
    std::error_code error;
    if (!std::filesystem::is_regular_file(launch.engine_exe, error))
        return runtime::fail(
            text_table::tr(text_table::TextKey::EngineMissing, {{"path", launch.engine_exe.string()}}));
    if (auto created = config::create_data_dir(launch.data_dir); !created)
        return runtime::fail(text_table::tr(text_table::TextKey::CreateFailed,
                                            {{"path", launch.data_dir.string()}, {"error", created.error()}}));
    return launch;
}

}  // namespace

runtime::Result<EngineHandle> spawn_engine(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& resources_dir,
                                           const update_store::EnginePaths& paths,
                                           const std::optional<config::Settings>& saved, int wait_seconds,
                                           const SpawnTiming& timing) {
    const Launch launch = TRY(prepare_launch(data_dir, resources_dir, paths, saved));
    runtime::Child child = TRY(start_process(launch));
    auto tail = std::make_shared<OutputTail>();
    runtime::Receiver<EngineSignal> signals = start_pumps(child, tail);
    EngineProcess process(std::move(child), timing.stop);

    const std::uint16_t port = TRY(wait_until_ready(process, signals, *tail, wait_seconds, timing));
    if (auto written = config::write_engine_settings(launch.data_dir, port, launch.token); !written) {
        stop_child(process);
        return runtime::fail(written.error());
    }
    return EngineHandle{EngineHandle::Spawned{std::move(process), port, launch.token}};
}

}  // namespace engine
