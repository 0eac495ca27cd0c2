#include "runtime/exit_status.hpp"

#include <fmt/format.h>
#include <string.h>
#include <sys/wait.h>

namespace runtime {

std::optional<int> ExitStatus::code() const {
    if (!WIFEXITED(raw_)) return std::nullopt;
    return WEXITSTATUS(raw_);
}

std::optional<int> ExitStatus::signal() const {
    if (!WIFSIGNALED(raw_)) return std::nullopt;
    return WTERMSIG(raw_);
}

bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw_) && WCOREDUMP(raw_); }

std::string ExitStatus::describe() const {
    if (auto exit_code = code()) return fmt::format("exit status: {}", *exit_code);
    auto number = signal();
    if (!number) return fmt::format("wait status: {}", raw_);
    std::string text = fmt::format("signal: {}", *number);
    // sigabbrev_np gives the name without the "SIG" that users know it by, or
    // null for numbers it does not know (real-time signals among them).
    if (const char* name = ::sigabbrev_np(*number)) text += fmt::format(" (SIG{})", name);
    if (core_dumped()) text += " (core dumped)";
    return text;
}

}  // namespace runtime
