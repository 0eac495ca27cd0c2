#pragma once
// Running built programs (TOVRA_BINARY and friends) from tests, with an
// environment the test fully controls.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/exit_status.hpp"
#include "runtime/spawn.hpp"
#include "runtime/threads.hpp"

namespace test_support {

struct ProgramRun {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // The child's whole environment: nothing of the test's own leaks in, so
    // set HOME, TOVRA_HOME, XDG_* and PATH here.
    std::map<std::string, std::string> environment;
    // Written to the child's stdin, which is then closed; /dev/null when absent.
    std::optional<std::string> stdin_text;
    std::optional<std::filesystem::path> working_dir;
    // After this the child is killed with SIGKILL.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct ProgramOutput {
    runtime::ExitStatus status;
    bool timed_out = false;  // killed at the time-out
    std::string out;
    std::string err;

    [[nodiscard]] std::optional<int> exit_code() const { return status.code(); }
};

// Runs a program to its end (or its time-out), feeding stdin while reading
// stdout and stderr. Throws when it cannot start.
[[nodiscard]] ProgramOutput run_program(const ProgramRun& run);

// A program running beside the test, its output collected by a reader
// thread. Its stdin is a pipe (stdin_text is written first). Killed with
// SIGKILL and reaped when dropped. Use from the test's thread.
class BackgroundProgram {
public:
    enum class Stream { Out, Err };

    // Throws when the program cannot start.
    explicit BackgroundProgram(const ProgramRun& run);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    [[nodiscard]] pid_t pid() const { return child_.pid(); }

    // Waits for a complete line (without its "\n") that matches, among the
    // lines after the one the previous wait on this stream returned. Nothing
    // when the time-out passes or the stream ends first.
    [[nodiscard]] std::optional<std::string> wait_for_line(Stream stream,
                                                           const std::function<bool(std::string_view)>& match,
                                                           std::chrono::milliseconds timeout);
    [[nodiscard]] std::optional<std::string> wait_for_line_containing(Stream stream, std::string_view text,
                                                                      std::chrono::milliseconds timeout);
    // Everything read from the stream so far.
    [[nodiscard]] std::string output(Stream stream) const;
    // Everything the stream carried, once it ended within the time-out.
    [[nodiscard]] std::optional<std::string> wait_for_end(Stream stream, std::chrono::milliseconds timeout);

    // Blocks until written; throws when stdin is closed or the child left.
    void write_stdin(std::string_view text);
    void close_stdin();

    void send_signal(int signal);
    // The exit status once the program ends within the time-out.
    [[nodiscard]] std::optional<runtime::ExitStatus> wait_exit(std::chrono::milliseconds timeout);

private:
    struct Collected {
        std::string text;
        std::size_t searched_from = 0;  // start of the first line not yet returned
        bool ended = false;
    };
    void read_output(runtime::Fd out, runtime::Fd err);
    void stop();
    Collected& collected(Stream stream) { return stream == Stream::Out ? out_ : err_; }

    runtime::Child child_;
    runtime::Fd exited_;  // pidfd, readable once the child ended
    runtime::Fd stop_read_;
    runtime::Fd stop_write_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Collected out_;
    Collected err_;
    std::optional<runtime::JoinHandle<void>> reader_;
};

}  // namespace test_support
