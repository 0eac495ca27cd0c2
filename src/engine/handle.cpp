/*
 * Owns a started engine child and stops it by closing its stdin pipe, polling try_wait until the
 * grace deadline, then sending SIGKILL and waiting. Moves leave the source empty, and move
 * assignment first stops the child it held. take_process turns a Spawned handle into a Reused one.
 */
#include "engine/handle.hpp"

#include <signal.h>

#include <thread>
#include <utility>

namespace engine {

// stdin_ takes its pipe from child_, which works because child_ is declared, and so initialised,
// first.
EngineProcess::EngineProcess(runtime::Child child, StopTiming timing)
    : child_(std::move(child)), stdin_(std::move(child_->stdin_pipe())), timing_(timing) {}

// A moved-from process holds no child, so its destructor has nothing to stop.
EngineProcess::EngineProcess(EngineProcess&& other) noexcept
    : child_(std::exchange(other.child_, std::nullopt)), stdin_(std::move(other.stdin_)), timing_(other.timing_) {}

EngineProcess& EngineProcess::operator=(EngineProcess&& other) noexcept {
    if (this != &other) {
        // Stops the held engine first so it is not leaked; this may block for the grace period.
        stop_child(*this);
        child_ = std::exchange(other.child_, std::nullopt);
        stdin_ = std::move(other.stdin_);
        timing_ = other.timing_;
    }
    return *this;
}

EngineProcess::~EngineProcess() { stop_child(*this); }

pid_t EngineProcess::pid() const { return child_ ? child_->pid() : -1; }

std::optional<runtime::ExitStatus> EngineProcess::exit_status() {
    if (!child_) return std::nullopt;
    // A try_wait error reads as still running.
    return child_->try_wait().value_or(std::nullopt);
}

void stop_child(EngineProcess& process) {
    process.stdin_.reset();
    if (!process.child_) return;
    runtime::Child& child = *process.child_;
    const auto deadline = std::chrono::steady_clock::now() + process.timing_.grace;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto status = child.try_wait();
        // A try_wait error or a child still running keeps the loop polling.
        if (status && *status) return;
        // sleep_for resumes after a signal, for the remaining time.
        std::this_thread::sleep_for(process.timing_.poll);
    }
    (void)child.kill(SIGKILL);
    (void)child.wait();
}

std::uint16_t EngineHandle::port() const {
    return std::visit([](const auto& engine) { return engine.port; }, value);
}

const std::string& EngineHandle::token() const {
    return std::visit([](const auto& engine) -> const std::string& { return engine.token; }, value);
}

bool EngineHandle::has_ended() {
    auto* spawned = std::get_if<Spawned>(&value);
    return spawned && spawned->process.exit_status().has_value();
}

std::optional<EngineProcess> EngineHandle::take_process() {
    auto* spawned = std::get_if<Spawned>(&value);
    if (!spawned) return std::nullopt;
    // Moving the process out first means that replacing the Spawned value on the next line stops
    // nothing.
    EngineProcess process = std::move(spawned->process);
    value = Reused{spawned->port, std::move(spawned->token)};
    return process;
}

}  // namespace engine
