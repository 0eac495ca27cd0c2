#pragma once
// The one way onto the GTK main thread, the check that code meant for it runs
// there, and GTK's start and main loop.

#include <functional>
#include <optional>
#include <source_location>
#include <type_traits>

#include "runtime/threads.hpp"

namespace gtk_support {

// Panics when called off the main thread (runtime::is_main_thread). Called first thing by every
// function that touches GTK or WebKit. Any thread.
void assert_main_thread(std::source_location where = std::source_location::current());

// Queues the closure on the default GLib main context as an idle source at
// priority 200; it runs later on the thread that runs that context, never
// inline. Dropped unrun when the context is never run. Any thread.
void post_to_main(std::move_only_function<void()> closure);

// Initialises GTK on the calling thread (nothing to do when it is already);
// false when it cannot, for instance without a usable display.
[[nodiscard]] bool init_gtk();

// Runs the GTK main loop until quit_gtk_main, marked as running it
// (runtime::RunningMainLoop). Main thread only.
void run_gtk_main();

// Ends the running GTK main loop; does nothing when no loop runs. Main
// thread only.
void quit_gtk_main();

// Queues quit_gtk_main with post_to_main. Any thread.
void post_quit_gtk_main();

// Queues quit_gtk_main when it goes out of scope, also while a panic unwinds,
// so that a main thread waiting in the GTK main loop for this thread's work
// never waits forever. Any thread.
class QuitGtkMainOnExit {
public:
    QuitGtkMainOnExit() = default;
    QuitGtkMainOnExit(const QuitGtkMainOnExit&) = delete;
    QuitGtkMainOnExit& operator=(const QuitGtkMainOnExit&) = delete;
    ~QuitGtkMainOnExit() { post_quit_gtk_main(); }
};

// Runs `body` on a new unnamed thread while this thread runs `meanwhile` and
// then the GTK main loop, so that GTK and WebKit keep working, and gives back
// the body's result once it has ended; nothing when it panicked. Main thread
// only.
template <class F, class G>
[[nodiscard]] auto run_beside_gtk_main(F body, G meanwhile,
                                       std::source_location where = std::source_location::current())
    -> std::optional<typename runtime::JoinHandle<std::invoke_result_t<F&>>::Value> {
    auto worker = runtime::spawn_thread(
        "",
        [body = std::move(body)]() mutable {
            const QuitGtkMainOnExit quit;
            return body();
        },
        where);
    meanwhile();
    run_gtk_main();
    return worker.join();
}

template <class F>
[[nodiscard]] auto run_beside_gtk_main(F body, std::source_location where = std::source_location::current()) {
    // clang-format off
    return run_beside_gtk_main(std::move(body), [] {}, where);
    // clang-format on
}

}  // namespace gtk_support
