/*
 * Queues closures on GLib's default main context, and starts, runs and stops the GTK main loop.
 * Each posted closure runs once, and then GLib frees it.
 */
#include "render_gtk/main_thread.hpp"

#include <gtk/gtk.h>

namespace render_gtk {
namespace {

using Closure = std::move_only_function<void()>;

gboolean run_once(gpointer data) noexcept {
    (*static_cast<Closure*>(data))();
    // Removing the source after one run makes GLib call free_closure, which deletes the heap copy.
    return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) noexcept { delete static_cast<Closure*>(data); }

}  // namespace

void post_to_main(std::move_only_function<void()> closure) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new Closure(std::move(closure)), free_closure);
}

bool init_gtk() { return gtk_init_check(nullptr, nullptr); }

void run_gtk_main() { gtk_main(); }

void quit_gtk_main() {
    // Does nothing when no GTK main loop is running.
    if (gtk_main_level() > 0) gtk_main_quit();
}

void post_quit_gtk_main() { post_to_main(quit_gtk_main); }

}  // namespace render_gtk
