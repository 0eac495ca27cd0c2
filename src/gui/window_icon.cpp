/*
 * Turns the PNG built into the program into a WindowIcon of tightly packed RGBA rows, and turns
 * such an icon back into a pixbuf. decode_first_frame feeds the bytes to a gdk-pixbuf PNG loader.
 * decode_icon_png adds an alpha channel, requires 8 bits per sample and copies each row without
 * its stride padding. icon_pixbuf wraps a copy of those bytes with a row stride of width * 4.
 */
#include "gui/window_icon.hpp"

#include <cstring>

#include "gtk_support/main_thread.hpp"
#include "gui/window_icon_png.hpp"

namespace gui {
namespace {

// Bytes per RGBA pixel; both the row copy and the stride handed to gdk_pixbuf_new_from_bytes rely
// on it.
constexpr int CHANNELS = 4;

gtk_support::GRef<GdkPixbuf> decode_first_frame(std::span<const unsigned char> png) {
    auto loader = gtk_support::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    // Closed in every case: a loader dropped while open warns.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return {};
    // The loader owns its pixbuf, so an extra reference keeps the picture alive once the loader is
    // freed.
    return gtk_support::GRef<GdkPixbuf>::add_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

std::optional<WindowIcon> decode_icon_png(std::span<const unsigned char> png) {
    gtk_support::assert_main_thread();
    gtk_support::GRef<GdkPixbuf> decoded = decode_first_frame(png);
    if (!decoded) return std::nullopt;
    // Opaque PNGs decode without an alpha channel; the icon always has one.
    auto pixbuf = gtk_support::GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded.get(), false, 0, 0, 0));
    // The row copy assumes one byte per channel, so other sample depths are refused.
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) return std::nullopt;
    WindowIcon icon;
    icon.width = gdk_pixbuf_get_width(pixbuf.get());
    icon.height = gdk_pixbuf_get_height(pixbuf.get());
    const auto row_bytes = static_cast<std::size_t>(icon.width) * CHANNELS;
    // A pixbuf's rows may be padded: with a width of 3 a row holds 12 bytes, while the stride may
    // be 16, so only row_bytes of each row are copied.
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    const auto rows = static_cast<std::size_t>(icon.height);
    icon.rgba.resize(row_bytes * rows);
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(icon.rgba.data() + row_bytes * row, pixels + stride * row, row_bytes);
    }
    return icon;
}

std::optional<WindowIcon> load_window_icon() { return decode_icon_png(WINDOW_ICON_PNG); }

gtk_support::GRef<GdkPixbuf> icon_pixbuf(const WindowIcon& icon) {
    gtk_support::assert_main_thread();
    // g_bytes_new copies the rgba data, so the pixbuf does not depend on the icon's vector.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    auto pixbuf = gtk_support::GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, true, 8, icon.width, icon.height, icon.width * CHANNELS));
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace gui
