/*
 * Checks post_to_main while the test itself iterates the default GLib main context: a closure
 * posted from any thread waits for an iteration, runs on the main thread, and its captures are
 * released once it has run.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "gtk_support/main_thread.hpp"

namespace {

// Runs the default main context until `done` or about ten seconds.
void iterate_until(const std::atomic<bool>& done) {
    // g_get_monotonic_time counts microseconds, so this is ten seconds ahead; each non-blocking
    // iteration returns at once, letting the loop recheck done.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, false);
}

TEST(PostToMain, RunsAClosureFromAnotherThreadOnTheMainThread) {
    std::atomic<bool> ran{false};
    std::atomic<bool> on_main{false};
    std::thread poster([&] {
        gtk_support::post_to_main([&] {
            on_main = runtime::is_main_thread();
            ran = true;
        });
    });
    poster.join();
    iterate_until(ran);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(on_main);
}

TEST(PostToMain, NeverRunsTheClosureInline) {
    std::atomic<bool> ran{false};
    gtk_support::post_to_main([&] { ran = true; });
    EXPECT_FALSE(ran);
    iterate_until(ran);
    EXPECT_TRUE(ran);
}

TEST(PostToMain, FreesTheClosureAfterItRan) {
    auto captured = std::make_shared<int>(1);
    std::atomic<bool> ran{false};
    gtk_support::post_to_main([captured, &ran] { ran = true; });
    // Two owners while the closure waits in the queue, this test and the closure's captured copy;
    // once it has run, only the test's remains.
    EXPECT_EQ(captured.use_count(), 2);
    iterate_until(ran);
    EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
