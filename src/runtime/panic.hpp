#pragma once
// This program's panics: a call to panic() or an exception that escapes a
// thread. The default report goes to stderr, then the chained hooks run.
//
// A panic unwinds the panicking thread with PanicUnwind. The thread helpers
// (threads.hpp) end a worker thread there; on the main thread nothing stops
// it and the terminate backstop aborts the process. Unwinding must never
// cross C frames (GTK, WebKit, GLib, curl callbacks): every callback handed
// to C code is noexcept, so a panic inside it ends in the backstop instead.

#include <functional>
#include <source_location>
#include <string>

namespace runtime {

struct PanicInfo {
    std::string thread_name;  // "main", a helper thread's name, or "<unnamed>"
    std::string file;         // relative to the source tree when inside it
    unsigned line = 0;
    unsigned column = 0;
    std::string message;

    // "panicked at <file>:<line>:<column>:\n<message>": where the panic
    // happened and its message, without the thread.
    [[nodiscard]] std::string description() const;
    // The default report: "thread '<name>' " + description() + "\n".
    [[nodiscard]] std::string report() const;
};

// What panic() throws once the panic was reported. Code that catches
// everything must rethrow it; only the thread helpers end it.
struct PanicUnwind {};

// Describes a panic on the calling thread at `where`.
[[nodiscard]] PanicInfo make_panic_info(std::string message, std::source_location where);

// Reports a panic on the calling thread, then unwinds it. Any thread.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Writes the default report to stderr in one write, then runs the hooks in
// the order they were added, on the calling thread. A hook may end the
// process. A panic inside this (a hook that panics or throws) aborts.
void report_panic(const PanicInfo& info);

// Adds a hook that runs after the default report and the hooks added before
// it. Hooks stay for the life of the process. Any thread.
void add_panic_hook(std::function<void(const PanicInfo&)> hook);

// Makes std::terminate report an escaped exception (or a bare terminate) as
// a panic of the calling thread, run the hooks, then abort. Called from main
// through prepare_process().
void install_panic_backstop();

}  // namespace runtime
