// Prints the shell's performance figures: renders through the render
// service, and the mcp-stdio bridge's overheads.
#include <csignal>
#include <cstdio>

#include "bench.hpp"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const bool mcp = bench::run_mcp_bench();
    const bool render = bench::run_render_bench();
    return mcp && render ? 0 : 1;
}
