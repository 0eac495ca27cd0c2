/*
 * Starts the program's threads so that each takes its name and runs its body inside a catch-all,
 * where an escaped exception is reported as a panic and ends only that thread. The file also
 * counts, per thread, how deeply GTK's main loop is running. try_start_thread builds the thread,
 * whose first steps are take_name and then run_guarded, and start_thread turns a failure to start
 * into a panic. Both thread_local values are read and written only by their own thread.
 */
#include "runtime/threads.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "runtime/panic.hpp"

namespace runtime {
namespace {

// Set only on threads started here; empty for unnamed ones.
thread_local std::optional<std::string> helper_thread_name;

// How many runs of GTK's main loop the calling thread is inside.
thread_local int main_loop_depth = 0;

void take_name(const std::string& name) {
    // Stored even when empty, so current_thread_name can tell an unnamed helper ("<unnamed>") from
    // the main thread.
    helper_thread_name = name;
    if (name.empty()) return;
    // The kernel keeps at most 15 bytes of a thread's name.
    std::string system_name = name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), system_name.c_str());
}

void run_guarded(std::move_only_function<void()>& body, std::source_location where) {
    try {
        body();
    } catch (const PanicUnwind&) {
        // Reported where it happened.
    } catch (const abi::__forced_unwind&) {
        throw;  // thread cancellation must finish unwinding
    } catch (const std::exception& error) {
        report_panic(make_panic_info(error.what(), where));
    } catch (...) {
        report_panic(make_panic_info("an exception of unknown type", where));
    }
}

}  // namespace

std::string current_thread_name() {
    if (helper_thread_name) return helper_thread_name->empty() ? "<unnamed>" : *helper_thread_name;
    return is_main_thread() ? "main" : "<unnamed>";
}

// On Linux the first thread's id equals the process id, so only that thread passes; threads
// started elsewhere do not.
bool is_main_thread() { return ::gettid() == ::getpid(); }

RunningMainLoop::RunningMainLoop() { ++main_loop_depth; }

// Paired with the constructor, so nested marks reach zero only when the outermost one ends.
RunningMainLoop::~RunningMainLoop() { --main_loop_depth; }

bool runs_main_loop() { return main_loop_depth > 0; }

void assert_off_main_loop(std::source_location where) {
    if (runs_main_loop()) panic("the thread that runs the main loop must not wait here", where);
}

namespace detail {

Result<std::thread> try_start_thread(std::string name, std::source_location where,
                                     std::move_only_function<void()> body) {
    try {
        return std::thread([name = std::move(name), where, body = std::move(body)]() mutable {
            take_name(name);
            run_guarded(body, where);
        });
    } catch (const std::system_error& error) {
        // std::thread reports a failure to start as std::system_error; its text becomes the
        // Result's error.
        return fail(error.what());
    }
}

std::thread start_thread(std::string name, std::source_location where, std::move_only_function<void()> body) {
    Result<std::thread> started = try_start_thread(std::move(name), where, std::move(body));
    if (!started) panic(fmt::format("failed to spawn thread: {}", started.error()), where);
    return std::move(*started);
}

}  // namespace detail
}  // namespace runtime
