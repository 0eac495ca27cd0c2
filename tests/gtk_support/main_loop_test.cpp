#include <gtest/gtest.h>

#include "gtk_support/main_thread.hpp"
#include "runtime/panic.hpp"
#include "runtime/threads.hpp"
#include "support/gtk_main_loop.hpp"

namespace {

// The mcp-stdio mode's main thread waits in the GTK main loop for the bridge
// thread; the loop must end also when that thread panics.
TEST(GtkMainLoop, EndsWhenTheThreadThatQuitsItOnExitPanics) {
    ASSERT_TRUE(test_support::gtk_ready());
    // Should the loop not end, this ends it, so that the test fails rather than hangs.
    bool rescued = false;
    const guint rescue = g_timeout_add(
        10'000,
        [](gpointer data) noexcept -> gboolean {
            *static_cast<bool*>(data) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &rescued);
    auto worker = runtime::spawn_thread("", [] {
        const gtk_support::QuitGtkMainOnExit quit;
        runtime::panic("the bridge failed");
        return 0;
    });
    gtk_support::run_gtk_main();
    EXPECT_FALSE(rescued);
    if (!rescued) g_source_remove(rescue);
    EXPECT_EQ(worker.join(), std::nullopt);
}

}  // namespace
