/*
 * Carries closures onto the GTK main thread as one-shot idle sources, and wraps GTK's start, main
 * loop and quit behind the main-thread check.
 */
#include "gtk_support/main_thread.hpp"

#include <gtk/gtk.h>

#include "runtime/panic.hpp"

namespace gtk_support {
namespace {

using Closure = std::move_only_function<void()>;

gboolean run_once(gpointer data) noexcept {
    (*static_cast<Closure*>(data))();
    // Each post runs once; GLib then calls free_closure on the heap closure.
    return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) noexcept { delete static_cast<Closure*>(data); }

}  // namespace

void assert_main_thread(std::source_location where) {
    if (!runtime::is_main_thread()) runtime::panic("GTK and WebKit are used on the main thread only", where);
}

void post_to_main(std::move_only_function<void()> closure) {
    // The source owns the heap closure from here; free_closure deletes it when the source goes
    // away.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new Closure(std::move(closure)), free_closure);
}

bool init_gtk() { return gtk_init_check(nullptr, nullptr); }

void run_gtk_main() {
    assert_main_thread();
    const runtime::RunningMainLoop running;
    gtk_main();
}

void quit_gtk_main() {
    assert_main_thread();
    // With no loop running, a quit posted late does nothing.
    if (gtk_main_level() > 0) gtk_main_quit();
}

void post_quit_gtk_main() { post_to_main(quit_gtk_main); }

}  // namespace gtk_support
