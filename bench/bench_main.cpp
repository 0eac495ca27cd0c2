// Prints the shell's performance figures: JSON reading, the mcp-stdio
// bridge's overheads, renders through the render service, and the window
// start.
#include <csignal>
#include <cstdio>

#include "bench.hpp"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const bool json = bench::run_json_bench();
    const bool mcp = bench::run_mcp_bench();
    const bool render = bench::run_render_bench();
    const bool start = bench::run_start_bench();
    return json && mcp && render && start ? 0 : 1;
}
