#pragma once
// The one main window: a GTK application window with a vertical box that
// holds the menu bar on top and the webview below.

#include <gtk/gtk.h>

#include <optional>

#include "gui/event_loop.hpp"
#include "render_gtk/gobject_ref.hpp"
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

    MainWindow(MainWindow&&) noexcept = default;
    // Not assignable: a replaced window would have to be destroyed too.
    MainWindow& operator=(MainWindow&&) = delete;
    ~MainWindow();

    [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
    // The vertical box; owned by the window.
    [[nodiscard]] GtkBox* box() const { return box_; }

    // Makes the window visible, un-minimises it and, when it is neither
    // minimised nor hidden at this moment, focuses it.
    void show_and_focus() const;

private:
    MainWindow(render_gtk::GRef<GtkWidget> window, GtkBox* box) : window_(std::move(window)), box_(box) {}

    render_gtk::GRef<GtkWidget> window_;
    GtkBox* box_ = nullptr;
};

}  // namespace gui
