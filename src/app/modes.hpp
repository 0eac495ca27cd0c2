#pragma once
// The program's modes, picked by the command line. Each returns the process
// exit code; main thread only.

#include <span>
#include <string>

#include "cli/dispatch.hpp"

namespace app {

// Runs the mode the arguments (program path excluded) select and returns its
// exit code.
[[nodiscard]] int run(std::span<const std::string> args);

// Runs the GUI; a failed start during a trial boot rolls the app back.
[[nodiscard]] int run_app_or_roll_back();
[[nodiscard]] int run_version();
[[nodiscard]] int run_mcp_stdio_mode();
[[nodiscard]] int run_mcp_status();
[[nodiscard]] int run_mcp_install(const cli::McpInstallCommand& command);

}  // namespace app
