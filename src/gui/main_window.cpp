/*
 * Builds and shows the single application window: title, default and minimum size, an optional
 * icon, a drawn title bar on Wayland, and an empty vertical box for later content, with close
 * requests routed to the event loop. show_and_focus brings the window back from hidden or
 * minimised and presents it only if it was already on screen.
 */
#include "gui/main_window.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "gtk_support/main_thread.hpp"

namespace gui {
namespace {

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    // Checked at run time, because a build with Wayland support can still be running on another
    // GDK backend.
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

// Wayland has no window manager decorations: the window draws its own bar.
void add_client_side_title_bar(GtkWindow* window) {
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), true);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), "menu:minimize,maximize,close");
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), WINDOW_TITLE);
    GtkWidget* holder = gtk_event_box_new();
    gtk_widget_set_can_focus(holder, false);
    gtk_container_add(GTK_CONTAINER(holder), header);
    gtk_window_set_titlebar(window, holder);
}

void set_minimum_size(GtkWindow* window) {
    GdkGeometry geometry{};
    geometry.min_width = WINDOW_MIN_WIDTH;
    geometry.min_height = WINDOW_MIN_HEIGHT;
    // Only GDK_HINT_MIN_SIZE is passed, so the other zeroed geometry fields are ignored.
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

bool is_minimised(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // A window that is not realised yet has no GdkWindow and counts as not minimised.
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

}  // namespace

MainWindow MainWindow::create(EventLoop& loop, const std::optional<WindowIcon>& icon) {
    gtk_support::assert_main_thread();
    auto owned = gtk_support::OwnedWindow::take(gtk_application_window_new(loop.application()));
    GtkWindow* window = owned.window();
    gtk_window_set_title(window, WINDOW_TITLE);
    gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
    set_minimum_size(window);
    if (icon) {
        if (gtk_support::GRef<GdkPixbuf> pixbuf = icon_pixbuf(*icon)) gtk_window_set_icon(window, pixbuf.get());
    }
    if (on_wayland()) add_client_side_title_bar(window);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    loop.watch_close_requests(window);
    // Shows the box and, on Wayland, the title bar along with the window.
    gtk_widget_show_all(owned.widget());
    return MainWindow(std::move(owned), GTK_BOX(box));
}

void MainWindow::show_and_focus() const {
    gtk_support::assert_main_thread();
    GtkWindow* window = this->window();
    // Taken before the requests below, which GTK carries out later.
    const bool focusable = !is_minimised(window) && gtk_widget_get_visible(GTK_WIDGET(window));
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    // A hidden or minimised window is not presented; show and deiconify alone bring it back.
    if (focusable) gtk_window_present(window);
}

}  // namespace gui
