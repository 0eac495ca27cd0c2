#include "engine/output.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <utility>

#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace engine {
namespace {

constexpr std::string_view READY_WORD = "TOVRA_READY";
constexpr std::size_t READ_BUFFER = 8192;
// Room kept past the cap for the rest of a character that begins before it.
constexpr std::size_t LINE_ROOM = OutputTail::MAX_LINE_BYTES + 3;

// Adds bytes to the line being read while it has room; what comes after is
// dropped up to the line's end.
void add_to_line(std::string& line, std::string_view bytes) { line.append(bytes.substr(0, LINE_ROOM - line.size())); }

// The line as UTF-8, cut to its whole characters within the cap.
std::string finished_line(std::string_view bytes) {
    std::string line = runtime::to_lossy_utf8(bytes);
    if (line.size() > OutputTail::MAX_LINE_BYTES) {
        line.resize(runtime::utf8_character_start(line, OutputTail::MAX_LINE_BYTES));
    }
    return line;
}

// Calls on_line for each line of the stream until its end or a read error.
// A line loses its "\n" and a "\r" just before it; a last line without "\n"
// still counts. Invalid UTF-8 is replaced and a long line cut, never a
// reason to stop: closing the pipe early would kill the engine with SIGPIPE
// on its next write.
void read_lines(const runtime::Fd& stream, const std::function<void(std::string)>& on_line) {
    std::array<char, READ_BUFFER> buffer{};
    std::string line;
    for (;;) {
        const ssize_t got = ::read(stream.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view rest(buffer.data(), static_cast<std::size_t>(got));
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            add_to_line(line, rest.substr(0, end));
            std::string_view whole = line;
            if (whole.ends_with('\r')) whole.remove_suffix(1);
            on_line(finished_line(whole));
            line.clear();
            rest.remove_prefix(end + 1);
        }
        add_to_line(line, rest);
    }
    if (!line.empty()) on_line(finished_line(line));
}

// An unsigned 16-bit decimal: an optional "+", then digits only.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void OutputTail::push(std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() == MAX_LINES) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::string OutputTail::text() const {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& line : lines_) {
        if (&line != &lines_.front()) joined += '\n';
        joined += line;
    }
    return joined;
}

void OutputTail::writer_done() {
    {
        std::lock_guard lock(mutex_);
        ++writers_done_;
    }
    writers_changed_.notify_all();
}

bool OutputTail::wait_for_writers(std::size_t writers, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return writers_changed_.wait_until(lock, deadline, [&] { return writers_done_ >= writers; });
}

std::optional<std::uint16_t> ready_port(std::string_view line) {
    const std::string_view trimmed = runtime::trim_white_space(line);
    const std::size_t space = trimmed.find(' ');
    if (space == std::string_view::npos || trimmed.substr(0, space) != READY_WORD) return std::nullopt;
    const std::string_view number = trimmed.substr(space + 1);
    if (number.find(' ') != std::string_view::npos) return std::nullopt;
    const std::optional<std::uint16_t> port = parse_port(number);
    if (!port || *port == 0) return std::nullopt;
    return port;
}

void pump_engine_stdout(runtime::Fd output, runtime::Sender<EngineSignal> signals, std::shared_ptr<OutputTail> tail) {
    bool ready_sent = false;
    read_lines(output, [&](std::string line) {
        if (!ready_sent) {
            if (const std::optional<std::uint16_t> port = ready_port(line)) {
                // The supervisor may have given up already; that is its business.
                (void)signals.send(EngineSignal::ready(*port));
                ready_sent = true;
                return;
            }
        }
        tail->push(std::move(line));
    });
    (void)signals.send(EngineSignal::closed());
    tail->writer_done();
}

void pump_engine_stderr(runtime::Fd errors, std::shared_ptr<OutputTail> tail) {
    read_lines(errors, [&](std::string line) { tail->push(std::move(line)); });
    tail->writer_done();
}

}  // namespace engine
