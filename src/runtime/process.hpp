#pragma once
// Start and end of this process.

#include <filesystem>
#include <optional>
#include <string_view>

#include "runtime/result.hpp"

namespace runtime {

// First thing in main, on the main thread: ignores SIGPIPE (a closed pipe or
// socket becomes an EPIPE error instead of death), opens /dev/null onto any
// of descriptors 0-2 that is missing (so no later file lands there and gets
// written as if it were a standard stream), and installs the panic backstop.
void prepare_process();

// Writes every byte to standard output. When descriptor 1 was missing at
// prepare_process, the write fails as one to a closed descriptor does
// ("Bad file descriptor"), though /dev/null would take it: output nobody
// can read must not pass for success. Any thread.
[[nodiscard]] Result<void> write_standard_output(std::string_view text);

// Ends the process: flushes std::cout, std::cerr and every stdio stream,
// then _exit(code). Static destructors do not run, so detached threads can
// keep working until the end. Any thread.
[[noreturn]] void exit_process(int code);

// The running executable's path, from /proc/self/exe, or the system's text
// for why it cannot be read. Any thread.
[[nodiscard]] Result<std::filesystem::path> executable_path();

// executable_path, or nothing when it cannot be read. Any thread.
[[nodiscard]] std::optional<std::filesystem::path> current_executable();

}  // namespace runtime
