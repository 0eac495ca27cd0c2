#pragma once
// The engine a part of the shell talks to, and the one way the shell stops
// an engine it started: close its standard input, give it a grace period,
// then kill it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "runtime/exit_status.hpp"
#include "runtime/fd.hpp"
#include "runtime/spawn.hpp"

namespace engine {

// How long a stop waits for the engine. The defaults are the real values;
// only tests pass others.
struct StopTiming {
    std::chrono::milliseconds grace{3000};
    std::chrono::milliseconds poll{25};
};

// One started engine process, owned by exactly one holder. Its standard
// output and error belong to the output pumps, not to this value.
// Move-only; one thread at a time.
class EngineProcess {
public:
    // Takes the child's stdin pipe, the engine's stop signal, apart from it.
    explicit EngineProcess(runtime::Child child, StopTiming timing = {});
    EngineProcess(EngineProcess&& other) noexcept;
    EngineProcess& operator=(EngineProcess&& other) noexcept;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;
    // Stops the engine (stop_child): blocks for up to the grace period.
    ~EngineProcess();

    [[nodiscard]] pid_t pid() const;
    // How the engine ended, once it was reaped (by stop_child or here,
    // without blocking); nothing while it runs.
    [[nodiscard]] std::optional<runtime::ExitStatus> exit_status();

private:
    friend void stop_child(EngineProcess& process);

    std::optional<runtime::Child> child_;  // empty once moved from
    runtime::Fd stdin_;                    // invalid once closed
    StopTiming timing_;
};

// Closes the engine's standard input, polls for its exit until the grace
// period ends, then kills it; returns once it was reaped. Never fails: every
// system error on the way is ignored. An engine that already ended costs no
// wait. The holder's thread.
void stop_child(EngineProcess& process);

// The engine a caller uses, with the port and token for /health, /mcp and
// the page. Moved, never copied, used by one thread at a time; dropping a
// Spawned handle stops its engine (blocking like stop_child), dropping a
// Reused one leaves the engine alone.
struct EngineHandle {
    // An engine this process started and owns.
    struct Spawned {
        EngineProcess process;
        std::uint16_t port = 0;  // from its ready line
        std::string token;
    };
    // An engine another process started, read from settings.json.
    struct Reused {
        std::uint16_t port = 0;
        std::string token;
    };

    std::variant<Spawned, Reused> value;

    [[nodiscard]] bool is_spawned() const { return std::holds_alternative<Spawned>(value); }
    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] const std::string& token() const;
    // Whether a Spawned handle's engine has ended (reaped here without
    // blocking); false for a Reused one, whose engine this process cannot watch.
    [[nodiscard]] bool has_ended();
    // Moves the owned process out (leaving a Reused handle to the same
    // engine); nothing for a Reused handle.
    [[nodiscard]] std::optional<EngineProcess> take_process();
};

}  // namespace engine
