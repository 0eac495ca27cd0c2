/*
 * Lets a test find and control processes that outlive their own parents. The constructor makes
 * this process a child subreaper, so the kernel hands orphaned descendants to it. wait_for_child
 * scans /proc for direct children with a given command line and records each match in found_.
 * wait_exit polls one of them with WNOHANG until it ends and records it in reaped_. The destructor
 * kills and reaps each found pid not yet reaped, then turns subreaping off.
 */
#include "support/orphan_reaper.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/process_signals.hpp"
#include "support/wait_until.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Direct children of this process, taken from each numeric /proc entry's parent; names such as
// "self" are skipped, and a /proc that cannot be opened gives an empty list through the error
// code.
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (parent_of(pid) == ::getpid()) pids.push_back(pid);
    }
    return pids;
}

}  // namespace

std::vector<std::string> command_line_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // Splits on NUL: "a\0b\0" gives {"a","b"}, with no empty argument for the trailing NUL; a last
    // piece without a NUL is kept whole.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

OrphanReaper::OrphanReaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        throw std::runtime_error(std::string("cannot reap orphans: ") + std::strerror(errno));
    }
}

OrphanReaper::~OrphanReaper() {
    for (const pid_t pid : found_) {
        if (reaped_.contains(pid)) continue;
        // signal_own_process refuses pids that are not descendants of this process, so waitpid
        // runs only after a signal was actually sent.
        if (signal_own_process(pid, SIGKILL)) ::waitpid(pid, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::optional<pid_t> OrphanReaper::wait_for_child(const std::vector<std::string>& command_line,
                                                  std::chrono::milliseconds timeout) {
    std::optional<pid_t> match;
    wait_until(
        [&] {
            // Skipping pids in found_ lets a second call find a second copy with the same command
            // line; among several new matches, the last one scanned is kept.
            for (const pid_t pid : children()) {
                if (!found_.contains(pid) && command_line_of(pid) == command_line) match = pid;
            }
            return match.has_value();
        },
        timeout);
    if (match) found_.insert(*match);
    return match;
}

std::optional<runtime::ExitStatus> OrphanReaper::wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<runtime::ExitStatus> status;
    wait_until(
        [&] {
            int raw = 0;
            // WNOHANG keeps each check from blocking, so wait_until can end at the timeout;
            // waitpid returns the pid only once the child has ended and been reaped.
            if (::waitpid(pid, &raw, WNOHANG) == pid) status = runtime::ExitStatus(raw);
            return status.has_value();
        },
        timeout);
    // Once reaped, the pid may be given to an unrelated process, so the destructor must not signal
    // it.
    if (status) reaped_.insert(pid);
    return status;
}

}  // namespace test_support
