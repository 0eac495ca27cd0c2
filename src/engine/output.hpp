#pragma once
// The engine's standard output and error: the ready line that says the
// engine listens, and the last lines it printed, kept for start-up errors.
// Engine output goes nowhere else.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/channel.hpp"
#include "runtime/fd.hpp"

namespace engine {

// An item of the readiness channel: the engine announced its port, or its
// standard output ended. The channel gets at most one of each, Ready first.
struct EngineSignal {
    enum class Kind { Ready, Closed };

    Kind kind = Kind::Closed;
    std::uint16_t port = 0;  // Ready only; never 0

    [[nodiscard]] static EngineSignal ready(std::uint16_t port) { return {Kind::Ready, port}; }
    [[nodiscard]] static EngineSignal closed() { return {Kind::Closed, 0}; }
    bool operator==(const EngineSignal&) const = default;
};

// The last lines an engine printed on either stream, shared by the
// supervisor and both pumps. Any thread.
class OutputTail {
public:
    static constexpr std::size_t MAX_LINES = 20;
    // The pumps cut longer lines at a character boundary, so that the tail
    // holds at most about 1.3 MiB whatever the engine prints.
    static constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

    // Keeps the line, dropping the oldest when MAX_LINES are kept.
    void push(std::string line);
    // The kept lines joined with "\n"; empty when there are none.
    [[nodiscard]] std::string text() const;

    // A pump calls this once its stream has ended.
    void writer_done();
    // Waits until `writers` pumps have ended or the deadline passes; true
    // when they all ended.
    bool wait_for_writers(std::size_t writers, std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable writers_changed_;
    std::deque<std::string> lines_;
    std::size_t writers_done_ = 0;
};

// The port of a ready line ("TOVRA_READY" and a port between 1 and 65535,
// one space apart, white space around them trimmed); nothing for any other
// line, port 0 included. Any thread.
[[nodiscard]] std::optional<std::uint16_t> ready_port(std::string_view line);

// Reads the engine's standard output to its end: the first ready line goes
// to the channel as Ready, every other line to the tail. Sends Closed at the
// end. Bytes that are not UTF-8 are decoded lossily and lines past
// OutputTail::MAX_LINE_BYTES are cut, and reading goes on, so the engine
// never writes into a closed pipe. Runs on its own thread.
void pump_engine_stdout(runtime::Fd output, runtime::Sender<EngineSignal> signals, std::shared_ptr<OutputTail> tail);

// Reads the engine's standard error to its end, every line to the tail.
// Runs on its own thread.
void pump_engine_stderr(runtime::Fd errors, std::shared_ptr<OutputTail> tail);

}  // namespace engine
