#pragma once
// The window's native menu bar, built from menu_tree(). Clicks on its items
// reach the process's menu-event handler with the item's id; the Edit items
// run WebKit's editing commands on the webview themselves.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "gtk_support/gobject_ref.hpp"
#include "gui/main_window.hpp"
#include "gui/menu_labels.hpp"
#include "window_events/event_loop_proxy.hpp"

namespace gui {

struct MenuBar {
    gtk_support::GRef<GtkWidget> bar;
    // Ctrl+Q and Ctrl+Comma; the window must carry them for them to work.
    gtk_support::GRef<GtkAccelGroup> accelerators;
    // Every item labelled from the text table, in the order made.
    LabelledItems items;
};

// Builds the menu bar with its submenus, all shown. The Edit items act on
// `webview` for as long as it exists; their shortcuts are shown but left to
// the page. Main thread only.
[[nodiscard]] MenuBar build_menu(WebKitWebView* webview);

// Builds the menu bar into the top of the window's box and gives the window
// its shortcuts, so they work wherever the focus is. Returns the items to
// relabel. Main thread only.
[[nodiscard]] LabelledItems attach_menu(const MainWindow& window, WebKitWebView* webview);

// Receives the id of every activated menu item.
using MenuEventHandler = std::function<void(const std::string& id)>;

// Sets the process's menu-event handler; clicks before it is set are
// dropped. Main thread only.
void set_menu_event_handler(MenuEventHandler handler);

// The handler that posts each id as UserEvent::Menu; a click after the loop
// ended is dropped. Main thread only.
[[nodiscard]] MenuEventHandler forward_menu_event(EventLoopProxy proxy);

}  // namespace gui
