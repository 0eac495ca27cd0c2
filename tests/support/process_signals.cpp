#include "support/process_signals.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

// The command name in /proc/<pid>/stat may hold spaces and parentheses, so
// the fields count from the last ')'.
std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) return std::nullopt;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + end_of_name + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
    return parent;
}

namespace {

// Whether `pid` is a descendant of this test process.
bool is_own_descendant(pid_t pid) {
    const pid_t self = ::getpid();
    // A chain longer than this would be a loop in a half-read /proc.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        const std::optional<pid_t> parent = parent_of(pid);
        if (!parent) return false;
        if (*parent == self) return true;
        pid = *parent;
    }
    return false;
}

}  // namespace

std::expected<void, std::string> signal_own_process(pid_t pid, int signal) {
    if (pid <= 0) return std::unexpected("refused to signal pid " + std::to_string(pid) + ": not a single process");
    if (!is_own_descendant(pid)) {
        return std::unexpected("refused to signal pid " + std::to_string(pid) + ": not started by this test");
    }
    if (::kill(pid, signal) != 0) {
        return std::unexpected("cannot signal pid " + std::to_string(pid) + ": " + std::strerror(errno));
    }
    return {};
}

bool process_exists(pid_t pid) {
    if (pid <= 0) throw std::invalid_argument("process_exists: pid " + std::to_string(pid) + " names no process");
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

namespace {

// What the namespace's first process exits with when its bystander died.
constexpr int BYSTANDER_DIED = 200;

// Waits for a child; its exit code, or 255 when it was not started or a
// signal ended it. Async-signal-safe.
int exit_code_of(pid_t pid) {
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 255;
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The namespace's first process: starts the bystander, runs the program and
// reports. Only async-signal-safe calls: the test may have threads.
[[noreturn]] void run_as_namespace_init(char* const* argv, int output) {
    const pid_t bystander = ::fork();
    if (bystander == 0) {
        for (;;) ::pause();
    }
    const pid_t program = ::fork();
    if (program == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    const int code = exit_code_of(program);
    const bool bystander_alive = bystander > 0 && ::waitpid(bystander, nullptr, WNOHANG) == 0;
    // Leaving ends every process left in the namespace, the bystander too.
    if (!bystander_alive) ::_exit(BYSTANDER_DIED);
    ::_exit(code);
}

}  // namespace

std::expected<NamespacedRun, std::string> run_in_pid_namespace(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    // The pipe's write end reaches the program through dup2, which clears close-on-exec.
    int unshare_error[2];
    if (::pipe2(unshare_error, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    const pid_t outer = ::fork();
    if (outer == 0) {
        // Only the next child of this process enters the new namespace.
        if (::unshare(CLONE_NEWPID) != 0) {
            const int error = errno;
            (void)!::write(unshare_error[1], &error, sizeof error);
            ::_exit(1);
        }
        const pid_t init = ::fork();
        if (init == 0) run_as_namespace_init(argv.data(), pipe_ends[1]);
        ::_exit(exit_code_of(init));
    }
    ::close(pipe_ends[1]);
    ::close(unshare_error[1]);
    NamespacedRun run;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int error = 0;
    const bool refused = ::read(unshare_error[0], &error, sizeof error) == sizeof error;
    ::close(unshare_error[0]);
    if (outer < 0) return std::unexpected("cannot start the namespace");
    const int code = exit_code_of(outer);
    if (refused) return std::unexpected(std::string("cannot make a PID namespace: ") + std::strerror(error));
    run.bystander_alive = code != BYSTANDER_DIED;
    run.exit_code = code == BYSTANDER_DIED || code == 255 ? -1 : code;
    return run;
}

}  // namespace test_support
