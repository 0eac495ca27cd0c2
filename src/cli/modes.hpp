#pragma once
// The command-line modes. Each returns the process exit code; main thread only.

#include "cli/dispatch.hpp"

namespace cli {

// Runs the GUI; a failed start during a trial boot rolls the app back.
[[nodiscard]] int run_app_or_roll_back();
[[nodiscard]] int run_version();
[[nodiscard]] int run_mcp_stdio_mode();
[[nodiscard]] int run_mcp_status();
[[nodiscard]] int run_mcp_install(const McpInstallCommand& command);

}  // namespace cli
