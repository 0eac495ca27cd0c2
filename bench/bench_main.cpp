// Prints the shell's performance figures: JSON reading, the mcp-stdio
// bridge's overheads, renders through the render service, and the window
// start. Case names as arguments run only those cases.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <span>
#include <string_view>

#include "bench.hpp"

namespace {

struct Case {
    std::string_view name;
    bool (*run)();
};

constexpr Case CASES[] = {{"json", bench::run_json_bench},
                          {"mcp", bench::run_mcp_bench},
                          {"render", bench::run_render_bench},
                          {"start", bench::run_start_bench}};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::span<char*> names(argv + 1, static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
    for (const std::string_view name : names) {
        if (std::ranges::none_of(CASES, [&](const Case& c) { return c.name == name; })) {
            std::fprintf(stderr, "unknown case %.*s (cases: json, mcp, render, start)\n", static_cast<int>(name.size()),
                         name.data());
            return 2;
        }
    }
    bool all_ran = true;
    for (const Case& c : CASES) {
        const bool chosen =
            names.empty() || std::ranges::any_of(names, [&](std::string_view n) { return n == c.name; });
        if (chosen) all_ran = c.run() && all_ran;
    }
    return all_ran ? 0 : 1;
}
