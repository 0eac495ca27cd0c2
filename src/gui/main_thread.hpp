#pragma once
// The one way from another thread onto the GTK main thread.

#include <functional>

namespace gui {

// True on the process's first thread, which owns GTK and WebKit.
[[nodiscard]] bool is_main_thread();

// Queues a closure on the default main context as an idle source at
// priority 200 and returns at once; the closure runs later on the thread that
// runs that context (the main thread), never inline, and is freed after it ran
// or when the source is dropped. Any thread.
void post_to_main(std::move_only_function<void()> closure);

}  // namespace gui
