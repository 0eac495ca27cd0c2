#pragma once
// The one way this program starts threads: named, and with whatever escapes
// the body reported as a panic (panic.hpp) that ends only that thread.

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/result.hpp"

namespace runtime {

// The calling thread's name as panics report it: its helper-given name,
// "<unnamed>" for unnamed helper threads and threads started elsewhere,
// "main" for the main thread. Any thread.
[[nodiscard]] std::string current_thread_name();

// True on the process's first thread, the one that owns GTK and WebKit
// when the program has a window or render service. Any thread.
[[nodiscard]] bool is_main_thread();

// Marks the calling thread as running GTK's main loop for the value's life;
// the GTK side holds one around every run of the loop, so that this library,
// which knows nothing of GTK, can tell. The marks nest. Any thread.
class RunningMainLoop {
public:
    RunningMainLoop();
    ~RunningMainLoop();
    RunningMainLoop(const RunningMainLoop&) = delete;
    RunningMainLoop& operator=(const RunningMainLoop&) = delete;
};

// True while the calling thread runs GTK's main loop. Any thread.
[[nodiscard]] bool runs_main_loop();

// Panics when the calling thread runs GTK's main loop: a wait there stops
// the window and the renders, and never ends when what it waits for is
// queued on that loop. Called first thing by the functions that block their
// caller; before and after the loop the main thread may still block. Any
// thread.
void assert_off_main_loop(std::source_location where = std::source_location::current());

namespace detail {
// Starts a thread that takes `name` (the system name is cut to 15 bytes;
// an empty name leaves it unnamed, under the process's name) and runs `body`.
// A panic or escaped exception in the body is reported, located at `where`
// when the exception carries no location, and ends the thread. The error is
// the system's reason when no thread could be started; the body is dropped.
Result<std::thread> try_start_thread(std::string name, std::source_location where,
                                     std::move_only_function<void()> body);
// The same for a thread the program cannot do without: a failure is a panic at `where`.
std::thread start_thread(std::string name, std::source_location where, std::move_only_function<void()> body);
}  // namespace detail

// Starts a thread that nobody joins; it ends with its body or the process.
// The error is the system's reason when no thread could be started. Any thread.
template <class F>
[[nodiscard]] Result<void> try_spawn_detached_thread(std::string name, F body,
                                                     std::source_location where = std::source_location::current()) {
    std::thread thread = TRY(detail::try_start_thread(std::move(name), where, std::move(body)));
    thread.detach();
    return {};
}

// try_spawn_detached_thread for a thread the program cannot do without: a
// failure to start it is a panic. Any thread.
template <class F>
void spawn_detached_thread(std::string name, F body, std::source_location where = std::source_location::current()) {
    detail::start_thread(std::move(name), where, std::move(body)).detach();
}

// A thread whose result its owner collects. Dropping the handle without
// joining lets the thread run on, detached.
template <class T>
class JoinHandle {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    JoinHandle(std::thread thread, std::shared_ptr<std::optional<Value>> slot)
        : thread_(std::move(thread)), slot_(std::move(slot)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (this != &other) {
            detach();
            thread_ = std::move(other.thread_);
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    ~JoinHandle() { detach(); }

    // Waits for the thread: the body's result, or nothing when it panicked.
    // Once, from a thread other than the joined one.
    [[nodiscard]] std::optional<Value> join() {
        thread_.join();
        return std::move(*slot_);
    }

private:
    void detach() {
        if (thread_.joinable()) thread_.detach();
    }

    std::thread thread_;
    std::shared_ptr<std::optional<Value>> slot_;
};

// Starts a thread whose body's result comes back through join(). Any thread.
template <class F>
[[nodiscard]] auto spawn_thread(std::string name, F body, std::source_location where = std::source_location::current())
    -> JoinHandle<std::invoke_result_t<F&>> {
    using Handle = JoinHandle<std::invoke_result_t<F&>>;
    auto slot = std::make_shared<std::optional<typename Handle::Value>>();
    auto run = [slot, body = std::move(body)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            slot->emplace();
        } else {
            slot->emplace(body());
        }
    };
    return Handle(detail::start_thread(std::move(name), where, std::move(run)), std::move(slot));
}

}  // namespace runtime
