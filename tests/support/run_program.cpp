/*
 * Starts test programs with a fully controlled environment and piped output, either to completion
 * or in the background. run_program drives one poll loop over stdin, stdout, stderr and a pidfd
 * until all have ended or the deadline passes, then kills the program on time-out and reaps it.
 * BackgroundProgram hands the output pipes to a reader thread, which appends to per-stream buffers
 * under mutex_ and notifies changed_. The test thread's waits read those buffers. A stop pipe ends
 * the reader, and the pidfd shows when the child exited.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail_with_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// EnvBase::Empty plus env_set means the child sees only run.environment; stdout and stderr are
// always pipes, and the caller chooses stdin.
runtime::Child start_child(const ProgramRun& run, runtime::Stdio stdin_mode) {
    // A child that closes its stdin early must give EPIPE here, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    runtime::SpawnOptions options;
    options.program = run.program;
    options.arguments = run.arguments;
    options.env_base = runtime::EnvBase::Empty;
    options.env_set.assign(run.environment.begin(), run.environment.end());
    options.working_dir = run.working_dir;
    options.stdin_mode = stdin_mode;
    options.stdout_mode = runtime::Stdio::Pipe;
    options.stderr_mode = runtime::Stdio::Pipe;
    auto child = runtime::spawn(options);
    if (!child) throw std::runtime_error("cannot start " + run.program.string() + ": " + child.error());
    return std::move(*child);
}

// A pidfd becomes readable once the process ends, so its exit can be polled alongside the pipes.
runtime::Fd open_pidfd(pid_t pid) {
    // Through syscall: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    runtime::Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd) fail_with_errno("pidfd_open");  // pidfds are always close-on-exec
    return fd;
}

// One read; the descriptor is closed at the end of the stream or on an error.
void read_into(runtime::Fd& fd, std::string& into) {
    std::array<char, 65536> buffer;
    // EINTR leaves the descriptor open so the next poll retries the read.
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0)
        into.append(buffer.data(), static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
        fd.reset();
}

// One non-blocking write; the descriptor is closed once everything is
// written or the child stopped reading.
void write_from(runtime::Fd& fd, std::string_view& pending) {
    // EAGAIN on the non-blocking pipe keeps the rest pending for the next POLLOUT; EPIPE from a
    // child that closed stdin (SIGPIPE is ignored) closes it.
    ssize_t put = ::write(fd.get(), pending.data(), pending.size());
    if (put > 0) pending.remove_prefix(static_cast<std::size_t>(put));
    if ((put < 0 && errno != EINTR && errno != EAGAIN) || pending.empty()) fd.reset();
}

// Rounds up, so 0.3 ms left gives 1, not 0; 0 therefore means the deadline passed, which callers
// use as their stop condition.
int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Polls the given descriptors (invalid ones are skipped) with `events`;
// returns the revents in the same order.
template <std::size_t N>
std::array<short, N> poll_all(const std::array<std::pair<const runtime::Fd*, short>, N>& wanted, int timeout_ms) {
    // poll ignores a negative descriptor and reports no events for it, so closed ones keep their
    // slot and index.
    std::array<pollfd, N> fds{};
    for (std::size_t i = 0; i < N; ++i)
        fds[i] = {wanted[i].first->valid() ? wanted[i].first->get() : -1, wanted[i].second, 0};
    // An interrupted poll leaves every revents at zero, and the caller simply polls again.
    if (::poll(fds.data(), N, timeout_ms) < 0 && errno != EINTR) fail_with_errno("poll");
    std::array<short, N> revents{};
    for (std::size_t i = 0; i < N; ++i) revents[i] = fds[i].revents;
    return revents;
}

}  // namespace

ProgramOutput run_program(const ProgramRun& run) {
    runtime::Child child = start_child(run, run.stdin_text ? runtime::Stdio::Pipe : runtime::Stdio::Null);
    runtime::Fd exited = open_pidfd(child.pid());
    std::string_view pending = run.stdin_text ? std::string_view(*run.stdin_text) : std::string_view();
    runtime::Fd& in = child.stdin_pipe();
    // Non-blocking, so a full stdin pipe returns EAGAIN and the loop keeps draining output;
    // otherwise a child blocked on stdout and a test blocked on stdin would wait for each other.
    if (in) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
    // Empty or absent stdin text closes the pipe at once, so the child sees end of input.
    if (pending.empty()) in.reset();

    ProgramOutput output{runtime::ExitStatus(0), false, {}, {}};
    const auto deadline = Clock::now() + run.timeout;
    // The loop continues until the child has exited and both output pipes reached end of file, so
    // late output is kept; the stdin pipe is not a condition.
    while (exited || child.stdout_pipe() || child.stderr_pipe()) {
        int timeout_ms = milliseconds_until(deadline);
        // Leaving here keeps the pidfd open, which is what marks the run as timed out.
        if (timeout_ms == 0) break;
        // clang-format off
        auto ready = poll_all<4>({{{&in, POLLOUT},
                                   {&child.stdout_pipe(), POLLIN},
                                   {&child.stderr_pipe(), POLLIN},
                                   {&exited, POLLIN}}},
                                 timeout_ms);
        // clang-format on
        if (ready[0]) write_from(in, pending);
        if (ready[1]) read_into(child.stdout_pipe(), output.out);
        if (ready[2]) read_into(child.stderr_pipe(), output.err);
        // A readable pidfd means the child ended; closing it drops it from later polls.
        if (ready[3]) exited.reset();
    }
    output.timed_out = exited.valid();
    // SIGKILL ensures the blocking wait below returns.
    if (output.timed_out) (void)child.kill(SIGKILL);
    auto status = child.wait();
    if (!status) throw std::runtime_error("wait: " + status.error());
    output.status = *status;
    return output;
}

// child_ is declared before exited_, so the pidfd is opened on the pid just started.
BackgroundProgram::BackgroundProgram(const ProgramRun& run)
    : child_(start_child(run, runtime::Stdio::Pipe)), exited_(open_pidfd(child_.pid())) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail_with_errno("pipe2");
    stop_read_.reset(ends[0]);
    stop_write_.reset(ends[1]);
    // The reader takes both output pipes, leaving child_ holding only stdin. The stop pipe must
    // exist first, because the reader polls stop_read_.
    reader_.emplace(runtime::spawn_thread(
        "test-reader", [this, out = std::move(child_.stdout_pipe()), err = std::move(child_.stderr_pipe())]() mutable {
            read_output(std::move(out), std::move(err));
        }));
    // A throwing constructor runs no destructor, so the reader must be stopped and the child
    // reaped here before rethrowing.
    try {
        if (run.stdin_text) write_stdin(*run.stdin_text);
    } catch (...) {
        stop();
        throw;
    }
}

BackgroundProgram::~BackgroundProgram() { stop(); }

// Closing stop_write_ makes stop_read_ report a hang-up, which ends the reader's poll; it is
// joined before the child is reaped.
void BackgroundProgram::stop() {
    (void)child_.kill(SIGKILL);
    // Grandchildren may still hold the output pipes; the stop pipe ends the reader anyway.
    stop_write_.reset();
    (void)reader_->join();
    (void)child_.wait();
}

// Runs on the reader thread and blocks in poll with no time-out until data, end of file or stop
// arrives. After each pass, ended mirrors which pipes have closed. On exit both are marked ended,
// so waiters return even when stop came first.
void BackgroundProgram::read_output(runtime::Fd out, runtime::Fd err) {
    while (out || err) {
        auto ready = poll_all<3>({{{&out, POLLIN}, {&err, POLLIN}, {&stop_read_, POLLIN}}}, -1);
        // Stop takes priority: output not yet read is dropped.
        if (ready[2]) break;
        std::lock_guard lock(mutex_);
        if (ready[0]) read_into(out, out_.text);
        if (ready[1]) read_into(err, err_.text);
        out_.ended = !out;
        err_.ended = !err;
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    out_.ended = err_.ended = true;
    changed_.notify_all();
}

// searched_from persists, so each line is examined only once, and skipped lines are not seen by
// later waits. With "a\nb\nc" and a match for "b", "a" is passed over, "b" is returned, and
// searched_from becomes 4; "c" waits for its newline.
std::optional<std::string> BackgroundProgram::wait_for_line(Stream stream,
                                                            const std::function<bool(std::string_view)>& match,
                                                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    Collected& lines = collected(stream);
    while (true) {
        for (std::size_t end; (end = lines.text.find('\n', lines.searched_from)) != std::string::npos;) {
            std::string line = lines.text.substr(lines.searched_from, end - lines.searched_from);
            lines.searched_from = end + 1;
            if (match(line)) return line;
        }
        // A stream that ended yields nothing more, so a last line without "\n" is never returned.
        // Otherwise the wait lasts until a new newline arrives or the stream ends; false means the
        // deadline passed.
        if (lines.ended || !changed_.wait_until(lock, deadline, [&] {
                return lines.ended || lines.text.find('\n', lines.searched_from) != std::string::npos;
            }))
            return std::nullopt;
    }
}

std::optional<std::string> BackgroundProgram::wait_for_line_containing(Stream stream, std::string_view text,
                                                                       std::chrono::milliseconds timeout) {
    return wait_for_line(
        stream, [text](std::string_view line) { return line.find(text) != std::string_view::npos; }, timeout);
}

std::string BackgroundProgram::output(Stream stream) const {
    std::lock_guard lock(mutex_);
    return stream == Stream::Out ? out_.text : err_.text;
}

std::optional<std::string> BackgroundProgram::wait_for_end(Stream stream, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const Collected& all = collected(stream);
    // ended is set by the reader at that pipe's end of file or when it stops.
    if (!changed_.wait_for(lock, timeout, [&] { return all.ended; })) return std::nullopt;
    return all.text;
}

// Blocking writes; partial writes continue, and EINTR retries. Because SIGPIPE is ignored, a child
// that has exited gives EPIPE, which throws.
void BackgroundProgram::write_stdin(std::string_view text) {
    runtime::Fd& in = child_.stdin_pipe();
    while (!text.empty()) {
        if (!in) throw std::runtime_error("the program's stdin is closed");
        ssize_t put = ::write(in.get(), text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) fail_with_errno("write to the program's stdin");
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

// The child sees end of input; a later write_stdin throws.
void BackgroundProgram::close_stdin() { child_.stdin_pipe().reset(); }

void BackgroundProgram::send_signal(int signal) {
    auto sent = child_.kill(signal);
    if (!sent) throw std::runtime_error("kill: " + sent.error());
}

// Polling the pidfd lets the time-out apply. After an EINTR the remaining time is recomputed; 0
// from poll means the deadline passed.
std::optional<runtime::ExitStatus> BackgroundProgram::wait_exit(std::chrono::milliseconds timeout) {
    pollfd fd{exited_.get(), POLLIN, 0};
    const auto deadline = Clock::now() + timeout;
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, milliseconds_until(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    // The pidfd is readable, so the child has ended and try_wait can reap it without blocking.
    auto status = child_.try_wait();
    if (!status) throw std::runtime_error("wait: " + status.error());
    return *status;
}

}  // namespace test_support
