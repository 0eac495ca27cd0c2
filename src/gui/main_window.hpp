#pragma once
// The one main window: a GTK application window with a vertical box that
// holds the menu bar on top and the webview below.

#include <gtk/gtk.h>

#include <optional>

#include "gtk_support/owned_window.hpp"
#include "gui/event_loop.hpp"
#include "gui/window_icon.hpp"

namespace gui {

inline constexpr const char* WINDOW_TITLE = "Tovra";
inline constexpr int WINDOW_WIDTH = 1280;
inline constexpr int WINDOW_HEIGHT = 800;
inline constexpr int WINDOW_MIN_WIDTH = 640;
inline constexpr int WINDOW_MIN_HEIGHT = 480;

// Owns the top-level window and destroys it when dropped. Main thread only.
class MainWindow {
public:
    // Creates the window of the loop's application, shown at once; its
    // close requests go to the loop. Main thread only.
    [[nodiscard]] static MainWindow create(EventLoop& loop, const std::optional<WindowIcon>& icon);

    [[nodiscard]] GtkWindow* window() const { return window_.window(); }
    // The vertical box; owned by the window.
    [[nodiscard]] GtkBox* box() const { return box_; }

    // Makes the window visible, un-minimises it and, when it is neither
    // minimised nor hidden at this moment, focuses it.
    void show_and_focus() const;

private:
    MainWindow(gtk_support::OwnedWindow window, GtkBox* box) : window_(std::move(window)), box_(box) {}

    gtk_support::OwnedWindow window_;
    GtkBox* box_ = nullptr;
};

}  // namespace gui
