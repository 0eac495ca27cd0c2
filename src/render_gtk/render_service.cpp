/*
 * Fills a GtkSide with GTK's initialiser and a GtkWorkers factory, then passes it with the
 * settings callback to the shared render service start.
 */
#include "render_gtk/render_service.hpp"

#include "gtk_support/main_thread.hpp"
#include "render_gtk/gtk_workers.hpp"
#include "render_shell/service.hpp"

namespace render_gtk {

bool start_render_service(render_shell::SettingsCallback on_settings) {
    render_shell::GtkSide gtk;
    gtk.init = gtk_support::init_gtk;
    gtk.make_workers = [] { return GtkWorkers::create(); };
    return render_shell::start_render_service(gtk, std::move(on_settings));
}

}  // namespace render_gtk
