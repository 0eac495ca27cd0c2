#pragma once
// The one way tests signal processes. Tests run as root in CI, where
// kill(-1, SIGKILL) ends every process on the machine and kill(0, ...) the
// test's whole process group, so a pid that is not > 0 is refused, and a
// signal goes only to a process this test started, directly or through the
// programs it started.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The parent's process id of a running (or zombie) process; none when the
// process is gone or its status cannot be read.
[[nodiscard]] std::optional<pid_t> parent_of(pid_t pid);

// Sends `signal` to `pid` when it is a descendant of this test process;
// otherwise signals nothing and says why.
[[nodiscard]] std::expected<void, std::string> signal_own_process(pid_t pid, int signal);

// Whether a process with this id exists (a zombie counts). Throws on a pid
// that is not > 0, which names a group rather than a process.
[[nodiscard]] bool process_exists(pid_t pid);

// A program run as the first process of a new PID namespace, beside a
// bystander process in the same namespace: whatever the program signals,
// even every process it may (pid -1), stays inside the namespace.
struct NamespacedRun {
    int exit_code = -1;            // the program's, or -1 when a signal ended it
    bool bystander_alive = false;  // the bystander was still running when the program ended
    std::string output;            // its standard output and error
};

// Runs `arguments` (the program first) that way; an error when this
// process may not make a PID namespace.
[[nodiscard]] std::expected<NamespacedRun, std::string> run_in_pid_namespace(const std::vector<std::string>& arguments);

}  // namespace test_support
