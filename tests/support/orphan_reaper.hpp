#pragma once
// Makes the test process the reaper of its orphaned descendants for the
// scope's life. A program that starts a new copy of itself and exits leaves
// that copy to the test, which can then find it, wait for it and stop it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/exit_status.hpp"

namespace test_support {

class OrphanReaper {
public:
    // Throws when the process cannot become a reaper.
    OrphanReaper();
    // Kills (SIGKILL) and reaps every process found through this reaper
    // that is still running, then stops reaping orphans.
    ~OrphanReaper();
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;

    // Waits for a child of this process, not found before, whose command
    // line is exactly `command_line`; its process id.
    [[nodiscard]] std::optional<pid_t> wait_for_child(const std::vector<std::string>& command_line,
                                                      std::chrono::milliseconds timeout);

    // Waits for a child found above to end, and reaps it.
    [[nodiscard]] std::optional<runtime::ExitStatus> wait_exit(pid_t pid, std::chrono::milliseconds timeout);

private:
    std::set<pid_t> found_;
    std::set<pid_t> reaped_;
};

// The command line of a process: its arguments, argv[0] first; none when it
// cannot be read.
[[nodiscard]] std::vector<std::string> command_line_of(pid_t pid);

}  // namespace test_support
