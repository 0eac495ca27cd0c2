#pragma once
// The one way this program starts other programs: posix_spawn from an
// argument list, never through a shell.
//
// Every child gets: descriptors 3 and up closed, SIGPIPE back to its default
// action, an empty signal mask, and the working folder and streams asked for.
// Nothing reaps children behind the owner's back: whoever holds a Child
// waits for it.

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/exit_status.hpp"
#include "runtime/fd.hpp"
#include "runtime/result.hpp"

namespace runtime {

// What a child's standard stream is connected to.
enum class Stdio {
    Inherit,  // this process's own stream
    Pipe,     // a new pipe whose other end the Child holds
    Null,     // /dev/null
};

// Which environment the child starts from before additions and removals.
enum class EnvBase {
    Inherit,  // a copy of this process's environment
    Empty,    // nothing: the additions are the whole environment
};

struct SpawnOptions {
    // A path, or a bare name (no "/") looked up in the child's PATH
    // ("/bin:/usr/bin" when it has none).
    std::filesystem::path program;
    // The arguments after argv[0].
    std::vector<std::string> arguments;
    // argv[0]; the program as given when absent.
    std::optional<std::string> argv0;

    EnvBase env_base = EnvBase::Inherit;
    // Names removed first, then (name, value) pairs set in this order; a set
    // name replaces one already there.
    std::vector<std::string> env_remove;
    std::vector<std::pair<std::string, std::string>> env_set;

    // The child's working folder; this process's own when absent.
    std::optional<std::filesystem::path> working_dir;

    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
};

// A started child process and this side's ends of its piped streams.
// Move-only, owned and used by one thread at a time. Dropping it closes the
// pipe ends but neither stops nor reaps the process.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() = default;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // This side's pipe ends (write end for stdin, read ends for the others);
    // invalid for streams that were not piped. Move them out to hand them on.
    [[nodiscard]] Fd& stdin_pipe() { return stdin_; }
    [[nodiscard]] Fd& stdout_pipe() { return stdout_; }
    [[nodiscard]] Fd& stderr_pipe() { return stderr_; }

    // Reaps the child without blocking: its status once it has ended (kept,
    // so later calls give it again), nothing while it runs.
    [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
    // Closes the stdin pipe (so a child that reads it sees the end), then
    // blocks until the child has ended and reaps it.
    [[nodiscard]] Result<ExitStatus> wait();
    // Sends a signal; does nothing once the child was reaped, since its
    // process id may then belong to another process.
    [[nodiscard]] Result<void> kill(int signal = SIGKILL);

private:
    friend Result<Child> spawn(const SpawnOptions& options);
    Child(pid_t pid, Fd in, Fd out, Fd err);
    [[nodiscard]] Result<std::optional<ExitStatus>> reap(int flags);

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    Fd stdin_;
    Fd stdout_;
    Fd stderr_;
};

// Starts a child. The error is the reason it could not start, as the
// system's error text ("No such file or directory", "Permission denied");
// a child that starts and then fails shows up in its exit status instead.
[[nodiscard]] Result<Child> spawn(const SpawnOptions& options);

// Starts a child and waits for it to end. Meant for small commands whose
// streams are inherited or null; piped streams are closed at once.
[[nodiscard]] Result<ExitStatus> run_and_wait(const SpawnOptions& options);

}  // namespace runtime
