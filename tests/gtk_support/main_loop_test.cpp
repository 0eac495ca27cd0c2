#include <gtest/gtest.h>

#include <future>

#include "gtk_support/main_thread.hpp"
#include "runtime/panic.hpp"
#include "support/gtk_main_loop.hpp"

namespace {

// Should the loop not end, this ends it, so that a test fails rather than hangs.
class Rescue {
public:
    Rescue() : source_(g_timeout_add(10'000, rescue, &rescued_)) {}
    ~Rescue() {
        if (!rescued_) g_source_remove(source_);
    }
    [[nodiscard]] bool rescued() const { return rescued_; }

private:
    static gboolean rescue(gpointer data) noexcept {
        *static_cast<bool*>(data) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    bool rescued_ = false;
    guint source_;
};

// The window's start waits for the engine this way: what the body waits for
// runs on the main thread meanwhile.
TEST(GtkMainLoop, RunsBesideABodyAndGivesBackItsResult) {
    ASSERT_TRUE(test_support::gtk_ready());
    const Rescue rescue;
    const auto result = gtk_support::run_beside_gtk_main([] {
        std::promise<bool> ran;
        gtk_support::post_to_main([&ran] { ran.set_value(runtime::is_main_thread()); });
        return ran.get_future().get() ? 7 : 0;
    });
    EXPECT_FALSE(rescue.rescued());
    EXPECT_EQ(result, 7);
}

// Blocking waits refuse to run on the main thread while it runs the loop,
// and only then.
TEST(GtkMainLoop, MarksTheMainThreadWhileItRuns) {
    ASSERT_TRUE(test_support::gtk_ready());
    const Rescue rescue;
    const auto marked = gtk_support::run_beside_gtk_main([] {
        std::promise<bool> seen;
        gtk_support::post_to_main([&seen] { seen.set_value(runtime::runs_main_loop()); });
        return seen.get_future().get();
    });
    EXPECT_FALSE(rescue.rescued());
    EXPECT_EQ(marked, true);
    EXPECT_FALSE(runtime::runs_main_loop());
}

// The mcp-stdio mode's main thread waits in the GTK main loop for the bridge
// thread; the loop must end also when that thread panics.
TEST(GtkMainLoop, EndsWhenTheBodyBesideItPanics) {
    ASSERT_TRUE(test_support::gtk_ready());
    const Rescue rescue;
    const auto result = gtk_support::run_beside_gtk_main([] {
        runtime::panic("the bridge failed");
        return 0;
    });
    EXPECT_FALSE(rescue.rescued());
    EXPECT_EQ(result, std::nullopt);
}

}  // namespace
