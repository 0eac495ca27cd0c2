// The shell's window start with an engine watchdog whose thread cannot
// start, so that a test can watch the start end with that failure.

#include "gui/startup.hpp"
#include "runtime/process.hpp"

int main() {
    runtime::prepare_process();
    runtime::exit_process(
        gui::run_gui([](engine::WatchdogState) { return runtime::fail("Resource temporarily unavailable"); }));
}
