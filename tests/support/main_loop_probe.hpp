#pragma once
// Runs code as if on the thread that runs GTK's main loop, for the checks
// that what blocks its caller refuses to run there.

#include <string>

#include "runtime/threads.hpp"
#include "support/stderr_capture.hpp"

namespace test_support {

// Runs the body on a new thread marked as running the main loop; gives back
// the panic report it wrote, empty when it did not panic. Any thread.
template <class F>
std::string panic_on_main_loop(F body) {
    const StderrCapture captured;
    auto thread = runtime::spawn_thread("", [body = std::move(body)]() mutable {
        const runtime::RunningMainLoop running;
        body();
    });
    return thread.join() ? std::string() : captured.text();
}

}  // namespace test_support
