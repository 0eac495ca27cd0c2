/*
 * Prepares the process, then either writes the argument check's message to stderr and exits with
 * 2, or exits with app::run's code.
 */
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/modes.hpp"
#include "cli/dispatch.hpp"
#include "runtime/process.hpp"

int main(int argc, char** argv) {
    runtime::prepare_process();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<std::string> text = cli::non_text_argument_text(args)) {
        std::fwrite(text->data(), 1, text->size(), stderr);
        runtime::exit_process(2);
    }
    runtime::exit_process(app::run(args));
}
