#pragma once
// How a child process ended, and the one wording of it that messages use.

#include <optional>
#include <string>

namespace runtime {

// A status as reported by waitpid for a child that has ended.
class ExitStatus {
public:
    explicit ExitStatus(int wait_status) : raw_(wait_status) {}

    [[nodiscard]] int raw() const { return raw_; }
    // The exit code of a normal exit; nothing when a signal ended the child.
    [[nodiscard]] std::optional<int> code() const;
    // The signal that ended the child; nothing after a normal exit.
    [[nodiscard]] std::optional<int> signal() const;
    [[nodiscard]] bool core_dumped() const;
    [[nodiscard]] bool success() const { return code() == 0; }

    // "exit status: 3", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)";
    // a signal without a known name is just "signal: N".
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

private:
    int raw_;
};

}  // namespace runtime
