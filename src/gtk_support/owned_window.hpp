#pragma once
// A top-level or offscreen window that this code made and must destroy: GTK's
// window list owns the window itself, so dropping a reference would leave it
// alive. Main thread only.

#include <gtk/gtk.h>

#include "gtk_support/gobject_ref.hpp"

namespace gtk_support {

class OwnedWindow {
public:
    OwnedWindow() = default;
    // Takes a window just made by gtk_window_new, gtk_offscreen_window_new
    // or gtk_application_window_new.
    [[nodiscard]] static OwnedWindow take(GtkWidget* window) { return OwnedWindow(GRef<GtkWidget>::add_ref(window)); }

    OwnedWindow(OwnedWindow&&) noexcept = default;
    OwnedWindow& operator=(OwnedWindow&& other) noexcept {
        if (this != &other) {
            destroy();
            widget_ = std::move(other.widget_);
        }
        return *this;
    }
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;
    ~OwnedWindow() { destroy(); }

    [[nodiscard]] GtkWidget* widget() const { return widget_.get(); }
    [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(widget_.get()); }
    explicit operator bool() const { return static_cast<bool>(widget_); }

    // Destroys the window (and the widgets it holds) now.
    void destroy() {
        if (widget_) gtk_widget_destroy(widget_.get());
        widget_.reset();
    }

private:
    explicit OwnedWindow(GRef<GtkWidget> widget) : widget_(std::move(widget)) {}

    GRef<GtkWidget> widget_;
};

}  // namespace gtk_support
