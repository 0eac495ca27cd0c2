#pragma once
// For tests that need the GTK main thread: runs the default main context on
// the calling thread while the test's body runs on another thread. Header
// only, for the test programs that see GTK.

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace test_support {

// Initialises GTK once; true when it is usable.
inline bool gtk_ready() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

// Runs body() on a new thread and the default main context here until it
// returns; gives back its result. Main thread only.
template <class F>
auto beside_main_loop(F body) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    std::atomic<bool> done{false};
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::thread worker([&] {
        if constexpr (std::is_void_v<T>) {
            body();
            result.emplace(true);
        } else {
            result.emplace(body());
        }
        done.store(true);
        g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs the default main context until the condition holds or the time is
// up; true when it holds. Main thread only.
template <class F>
bool iterate_until(F condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_support
