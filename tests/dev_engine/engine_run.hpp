#pragma once
// Runs the dev engine as a child process for these tests: piped standard
// streams, a chosen working folder and an explicit environment. Also a tiny
// loopback HTTP client, so the tests see the engine's answers byte for byte.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/fd.hpp"

namespace dev_engine_test {

inline constexpr std::chrono::seconds WAIT_LIMIT{10};

class EngineRun {
public:
    // Starts the engine in cwd with env ("NAME=value" items) plus the
    // sanitizer options of this process. Throws when it cannot start.
    static EngineRun start(const std::filesystem::path& cwd, const std::vector<std::string>& env);
    EngineRun(EngineRun&& other) noexcept;
    EngineRun& operator=(EngineRun&&) = delete;
    ~EngineRun();  // kills and reaps a child that still runs

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The next stdout line without its "\n"; nothing at end of output or
    // after WAIT_LIMIT.
    [[nodiscard]] std::optional<std::string> read_stdout_line();
    // Everything the stream still holds up to its end (or WAIT_LIMIT).
    [[nodiscard]] std::string read_stdout_rest();
    [[nodiscard]] std::string read_stderr_rest();
    void close_stdin() { stdin_.reset(); }
    // The exit code (128 + signal for a kill); nothing while still running
    // after the limit.
    [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds limit = WAIT_LIMIT);

private:
    EngineRun() = default;

    pid_t pid_ = -1;
    bool reaped_ = false;
    runtime::Fd stdin_;
    runtime::Fd stdout_;
    runtime::Fd stderr_;
    std::string stdout_buffer_;
};

// Reads one stdout line: its port when the line is exactly "TOVRA_READY"
// and a port, else 0.
[[nodiscard]] int read_ready_port(EngineRun& engine);

struct HttpAnswer {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

// One request with "Connection: close"; status 0 when nothing could be read.
[[nodiscard]] HttpAnswer http_request(int port, const std::string& method, const std::string& target,
                                      const std::vector<std::string>& headers = {},
                                      const std::string& body = {});

// A port that was free a moment ago.
[[nodiscard]] int free_port();

// Polls the file until it holds text (or WAIT_LIMIT passes); returns its content.
[[nodiscard]] std::string wait_for_text(const std::filesystem::path& file, const std::string& text);

}  // namespace dev_engine_test
