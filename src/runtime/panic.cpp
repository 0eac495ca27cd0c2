/*
 * Reports panics. panic() and the terminate backstop both build a PanicInfo and pass it to
 * report_panic. report_panic writes the default report to stderr, then runs a copy of the
 * registered hooks taken under the mutex. A thread-local flag marks a report in progress, so a
 * panic raised while reporting aborts instead of recursing. panic() then throws PanicUnwind, while
 * the backstop installed through std::set_terminate turns an escaped exception into a report with
 * an unknown location and aborts.
 */
#include "runtime/panic.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "runtime/file_io.hpp"
#include "runtime/threads.hpp"

namespace runtime {
namespace {

// Hooks are only ever appended, and always under hooks_mutex.
std::mutex hooks_mutex;
std::vector<std::function<void(const PanicInfo&)>> hooks;

// Per thread, so panics on two threads can report at once; only a panic nested on the same thread
// aborts.
thread_local bool reporting_panic = false;

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

// Paths from the compiler are absolute; reports show them from the top of
// the source tree, which this file's own path reveals.
std::string source_relative(std::string_view file) {
    // For example, if this file compiled as "/build/src/runtime/panic.cpp", the root is "/build/"
    // and "/build/src/ui/a.cpp" is shown as "src/ui/a.cpp"; if it compiled as just
    // "src/runtime/panic.cpp", the root is empty and nothing is stripped.
    constexpr std::string_view SELF = __FILE__;
    constexpr std::string_view SELF_IN_TREE = "src/runtime/panic.cpp";
    if (!SELF.ends_with(SELF_IN_TREE)) return std::string(file);
    std::string_view root = SELF.substr(0, SELF.size() - SELF_IN_TREE.size());
    if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
    return std::string(file);
}

[[noreturn]] void abort_nested_panic(const PanicInfo& info) {
    write_stderr(fmt::format("thread '{}' panicked while processing a panic; aborting\n", info.thread_name));
    std::abort();
}

PanicInfo unknown_location_panic(std::string message) {
    PanicInfo info = make_panic_info(std::move(message), std::source_location::current());
    // The location taken from current() would name this helper, so it is replaced by an unknown
    // one.
    info.file = "<unknown>";
    info.line = 0;
    info.column = 0;
    return info;
}

[[noreturn]] void terminate_as_panic() {
    if (std::exception_ptr escaped = std::current_exception()) {
        try {
            std::rethrow_exception(escaped);
        } catch (const PanicUnwind&) {
            // Already reported where it happened.
        } catch (const std::exception& error) {
            report_panic(unknown_location_panic(error.what()));
        } catch (...) {
            report_panic(unknown_location_panic("an exception of unknown type"));
        }
    } else {
        report_panic(unknown_location_panic("terminate called without an active exception"));
    }
    std::abort();
}

}  // namespace

std::string PanicInfo::description() const {
    return fmt::format("panicked at {}:{}:{}:\n{}", file, line, column, message);
}

std::string PanicInfo::report() const { return fmt::format("thread '{}' {}\n", thread_name, description()); }

PanicInfo make_panic_info(std::string message, std::source_location where) {
    return PanicInfo{
        .thread_name = current_thread_name(),
        .file = source_relative(where.file_name()),
        .line = where.line(),
        .column = where.column(),
        .message = std::move(message),
    };
}

void panic(std::string message, std::source_location where) {
    report_panic(make_panic_info(std::move(message), where));
    throw PanicUnwind{};
}

void report_panic(const PanicInfo& info) {
    if (reporting_panic) abort_nested_panic(info);
    reporting_panic = true;
    write_stderr(info.report());
    std::vector<std::function<void(const PanicInfo&)>> chain;
    {
        std::lock_guard lock(hooks_mutex);
        // Hooks run on a copy, without the lock, so a hook that calls add_panic_hook does not
        // deadlock; a hook added meanwhile is not run for this panic.
        chain = hooks;
    }
    for (const auto& hook : chain) {
        try {
            hook(info);
        } catch (...) {
            abort_nested_panic(info);
        }
    }
    // Reached only when every hook returned.
    reporting_panic = false;
}

void add_panic_hook(std::function<void(const PanicInfo&)> hook) {
    std::lock_guard lock(hooks_mutex);
    hooks.push_back(std::move(hook));
}

void install_panic_backstop() { std::set_terminate(terminate_as_panic); }

}  // namespace runtime
