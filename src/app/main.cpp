#include <cstdio>
#include <string>
#include <vector>

#include "app/modes.hpp"
#include "cli/dispatch.hpp"
#include "runtime/process.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

int main(int argc, char** argv) {
    runtime::prepare_process();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Arguments must be text: one that is not UTF-8 is an unknown command.
    for (const std::string& arg : args) {
        if (runtime::is_utf8(arg)) continue;
        const std::string text = cli::unknown_command_text(runtime::to_lossy_utf8(arg));
        std::fwrite(text.data(), 1, text.size(), stderr);
        runtime::exit_process(2);
    }
    runtime::exit_process(app::run(args));
}
