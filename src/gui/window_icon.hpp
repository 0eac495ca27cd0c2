#pragma once
// The window icon: a PNG built into the program, decoded once at start.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gtk_support/gobject_ref.hpp"

namespace gui {

struct WindowIcon {
    std::vector<std::uint8_t> rgba;  // rows of width * 4 bytes, top to bottom
    int width = 0;
    int height = 0;
};

// Decodes the first frame of a PNG to RGBA rows; nothing when it does not
// decode. Main thread only (gdk-pixbuf loaders are not thread-safe to set up).
[[nodiscard]] std::optional<WindowIcon> decode_icon_png(std::span<const unsigned char> png);

// The built-in icon, or nothing when it does not decode. Main thread only.
[[nodiscard]] std::optional<WindowIcon> load_window_icon();

// A pixbuf with alpha that shares nothing with the icon. Main thread only.
[[nodiscard]] gtk_support::GRef<GdkPixbuf> icon_pixbuf(const WindowIcon& icon);

}  // namespace gui
