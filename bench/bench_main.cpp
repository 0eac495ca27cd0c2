// Prints the shell's performance figures: renders through the render
// service, the mcp-stdio bridge's overheads, and the window start.
#include <csignal>
#include <cstdio>

#include "bench.hpp"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const bool mcp = bench::run_mcp_bench();
    const bool render = bench::run_render_bench();
    const bool start = bench::run_start_bench();
    return mcp && render && start ? 0 : 1;
}
