/*
 * Tests runtime threads and panics. spawn_thread returns a handle whose join gives the body's
 * result, or nullopt after a panic or an escaped exception. Thread names appear in panic reports
 * in full and are cut to 15 bytes for the system. Further tests check the main-thread and
 * main-loop marks, and detached threads including starting under ThreadStartFailure. Panic reports
 * are read through StderrCapture, and panic hooks are checked for order after the report. Hooks
 * stay installed for the whole process, so they filter by thread name.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/panic.hpp"
#include "runtime/threads.hpp"
#include "support/stderr_capture.hpp"
#include "support/thread_start_failure.hpp"

namespace {

using namespace std::chrono_literals;

// Linux thread names hold at most 15 bytes plus the NUL, hence the 16-byte buffer.
std::string system_thread_name() {
    std::array<char, 16> name{};
    ::pthread_getname_np(::pthread_self(), name.data(), name.size());
    return name.data();
}

std::string location_text(std::source_location where) {
    // Builds the "file:line:column" text that panic reports use for a source_location in this
    // file.
    return "tests/runtime/threads_test.cpp:" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

TEST(Threads, GiveBackTheBodysResult) {
    auto handle = runtime::spawn_thread("adder", [] { return 40 + 2; });
    EXPECT_EQ(handle.join(), 42);
    auto nothing_returned = runtime::spawn_thread("void-body", [] {});
    // A void body joins to an engaged optional, so a value means the body finished rather than
    // panicked.
    EXPECT_TRUE(nothing_returned.join().has_value());
}

TEST(Threads, NameTheThreadForPanicsAndForTheSystem) {
    const std::string process_name = system_thread_name();
    struct Case {
        std::string name;
        std::string reported;
        std::string system;
    } cases[] = {
        {"ota", "ota", "ota"},
        {"instance-ipc", "instance-ipc", "instance-ipc"},
        {"a-very-long-thread-name", "a-very-long-thread-name", "a-very-long-thr"},
        {"", "<unnamed>", process_name},
    };
    // A long name is cut to its first 15 bytes for the system; an empty name is reported as
    // "<unnamed>" and leaves the system name equal to the one read on the main thread.
    for (const auto& c : cases) {
        auto names = runtime::spawn_thread(
            c.name, [] { return std::pair(runtime::current_thread_name(), system_thread_name()); });
        EXPECT_EQ(names.join(), std::pair(c.reported, c.system)) << c.name;
    }
    EXPECT_EQ(runtime::current_thread_name(), "main");
}

TEST(MainThread, IsTheProcesssFirstThread) {
    EXPECT_TRUE(runtime::is_main_thread());
    // A spawned thread is not the main thread, even with an empty name.
    EXPECT_EQ(runtime::spawn_thread("", [] { return runtime::is_main_thread(); }).join(), false);
}

TEST(MainLoop, ARunMarksOnlyItsOwnThreadAndRunsNest) {
    EXPECT_FALSE(runtime::runs_main_loop());
    {
        // The mark belongs to the guard's thread: ending the inner guard keeps it while the outer
        // guard lives, and a spawned thread never sees it.
        const runtime::RunningMainLoop outer;
        {
            const runtime::RunningMainLoop inner;
            EXPECT_TRUE(runtime::runs_main_loop());
        }
        EXPECT_TRUE(runtime::runs_main_loop());
        EXPECT_EQ(runtime::spawn_thread("", [] { return runtime::runs_main_loop(); }).join(), false);
    }
    EXPECT_FALSE(runtime::runs_main_loop());
}

TEST(Threads, ADetachedThreadRunsOnItsOwn) {
    // A detached thread cannot be joined, so the OneShot carries its name back.
    auto [promise, future] = runtime::OneShot<std::string>::create();
    runtime::spawn_detached_thread("detached",
                                   [p = std::move(promise)]() mutable { (void)p.set(runtime::current_thread_name()); });
    EXPECT_EQ(future.wait_for(30s), "detached");
}

TEST(Threads, ADetachedThreadThatCannotStartGivesTheReasonAndDropsItsBody) {
    // The shared_ptr is moved into the body, so the weak_ptr expiring proves a failed start
    // destroyed the body instead of keeping it alive.
    auto body_owner = std::make_shared<int>(0);
    std::weak_ptr<int> body_alive = body_owner;
    {
        const test_support::ThreadStartFailure no_threads;
        // The try_ form returns the failure text as a value instead of panicking.
        EXPECT_EQ(runtime::try_spawn_detached_thread("ota", [owner = std::move(body_owner)] { ++*owner; }),
                  runtime::fail("Resource temporarily unavailable"));
    }
    EXPECT_TRUE(body_alive.expired());
    auto [promise, future] = runtime::OneShot<std::string>::create();
    // Once the failure guard has ended, threads start again.
    EXPECT_TRUE(runtime::try_spawn_detached_thread(
        "ota-push", [p = std::move(promise)]() mutable { (void)p.set(runtime::current_thread_name()); }));
    EXPECT_EQ(future.wait_for(30s), "ota-push");
}

TEST(ThreadsDeathTest, AThreadTheProgramCannotDoWithoutPanicsWhenItCannotStart) {
    // The threadsafe style re-executes the test binary for the death test, so it does not fork a
    // process that has other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const test_support::ThreadStartFailure no_threads;
            try {
                // The non-try form panics on a failed start: the report reaches stderr first, then
                // PanicUnwind is caught and the child exits so the death test can match that
                // report.
                runtime::spawn_detached_thread("watchdog", [] {});
            } catch (const runtime::PanicUnwind&) {
                std::_Exit(1);
            }
        },
        "thread 'main' panicked at tests/runtime/threads_test.cpp:.*:\nfailed to spawn thread: Resource temporarily "
        "unavailable\n");
}

TEST(Threads, APanickingThreadJoinsWithoutAResultAndIsReportedByName) {
    StderrCapture captured;
    std::source_location where;
    // where is filled inside the body so the expected location is the panic call's own line.
    auto handle = runtime::spawn_thread("panicker", [&where]() -> int {
        where = std::source_location::current();
        runtime::panic("something broke", where);
    });
    EXPECT_EQ(handle.join(), std::nullopt);
    EXPECT_EQ(captured.text(), "thread 'panicker' panicked at " + location_text(where) + ":\nsomething broke\n");
}

TEST(Threads, AnEscapedExceptionIsAPanicLocatedAtTheThreadsStart) {
    StderrCapture captured;
    // The location passed to spawn_thread is the one an escaped exception is reported at, and the
    // exception's what() becomes the message.
    const auto where = std::source_location::current();
    // clang-format off
    auto handle = runtime::spawn_thread("", []() -> int { throw std::runtime_error("bad input"); }, where);
    // clang-format on
    EXPECT_EQ(handle.join(), std::nullopt);
    EXPECT_EQ(captured.text(), "thread '<unnamed>' panicked at " + location_text(where) + ":\nbad input\n");
}

// Hooks stay for the life of the process, so they only act on their own
// thread's panics and keep their records in statics.
std::vector<std::string> hook_log;
// Lets the hooks read the current test's captured stderr; it is null outside that test.
StderrCapture* hook_capture = nullptr;

TEST(Panic, HooksRunInOrderAfterTheDefaultReport) {
    // A function-local static adds the hooks once, even if the test body runs again in the same
    // process.
    static const bool added = [] {
        runtime::add_panic_hook([](const runtime::PanicInfo& info) {
            // The first hook records stderr as it stands when the hook runs, which must already
            // hold the default report.
            if (info.thread_name == "hooked") hook_log.push_back("first saw: " + hook_capture->text());
        });
        runtime::add_panic_hook([](const runtime::PanicInfo& info) {
            if (info.thread_name == "hooked") hook_log.push_back("second: " + info.description());
        });
        return true;
    }();
    ASSERT_TRUE(added);
    StderrCapture captured;
    hook_capture = &captured;
    hook_log.clear();

    std::source_location where;
    auto handle = runtime::spawn_thread("hooked", [&where] {
        where = std::source_location::current();
        runtime::panic("hook me", where);
    });
    EXPECT_EQ(handle.join(), std::nullopt);
    // Cleared before captured is destroyed, so the pointer never outlives the capture.
    hook_capture = nullptr;

    const std::string description = "panicked at " + location_text(where) + ":\nhook me";
    ASSERT_EQ(hook_log.size(), 2u);
    EXPECT_EQ(hook_log[0], "first saw: thread 'hooked' " + description + "\n");
    // The description has neither the thread nor the trailing newline that the report adds.
    EXPECT_EQ(hook_log[1], "second: " + description);
}

TEST(Panic, DescribesWhereAndWhatWithoutTheThread) {
    runtime::PanicInfo info{
        .thread_name = "ota", .file = "src/ota/driver.cpp", .line = 12, .column = 5, .message = "state lost"};
    EXPECT_EQ(info.description(), "panicked at src/ota/driver.cpp:12:5:\nstate lost");
    // The report is "thread '<name>' " plus the description plus a newline.
    EXPECT_EQ(info.report(), "thread 'ota' panicked at src/ota/driver.cpp:12:5:\nstate lost\n");
}

TEST(PanicDeathTest, TheBackstopReportsAnEscapedExceptionThenRunsHooksAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            runtime::install_panic_backstop();
            runtime::add_panic_hook([](const runtime::PanicInfo& info) {
                std::fputs(("hook saw " + info.message + "\n").c_str(), stderr);
            });
            try {
                // Catching with catch (...) and calling std::terminate leads to the backstop's
                // report, which has thread 'main' and location <unknown>:0:0; the hooks then run
                // and the process aborts.
                throw std::runtime_error("escaped");
            } catch (...) {
                std::terminate();
            }
        },
        "thread 'main' panicked at <unknown>:0:0:\nescaped\nhook saw escaped\n");
}

}  // namespace
