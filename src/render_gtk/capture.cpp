/*
 * Turns a cairo snapshot into PNG or JPEG bytes. encode_snapshot checks that the snapshot covers
 * the requested size, gets an ARGB32 surface of exactly that size from to_argb32_surface, then
 * hands it to encode_png or encode_jpeg. PNG bytes come straight from cairo's stream writer. For
 * JPEG, the premultiplied pixels are first composed over white into packed RGB, which gdk-pixbuf
 * encodes.
 */
#include "render_gtk/capture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "gtk_support/gerror.hpp"
#include "gtk_support/gobject_ref.hpp"

namespace render_gtk {
namespace {

using gtk_support::GRef;
using render_shell::Format;
using render_shell::RenderImage;

// encode_jpeg refuses any side of this size or more before encoding.
constexpr int JPEG_SIDE_LIMIT = 65536;

// Cairo's write callback: appends each chunk to the string passed as closure and never reports an
// error itself.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) noexcept {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

runtime::Result<void> cairo_ok(cairo_status_t status, std::string_view what) {
    if (status == CAIRO_STATUS_SUCCESS) return {};
    return runtime::fail(fmt::format("{}: {}", what, cairo_status_to_string(status)));
}

// Cairo keeps pixels premultiplied in native-endian words: blue, green, red,
// alpha in memory on little-endian machines. Over white, c' = c + 255 - a.
std::vector<guchar> rgb_over_white(const unsigned char* pixels, int width, int height, int stride) {
    // The size is computed in size_t, so width times height times 3 does not overflow int; rows
    // are packed with no padding, which matches the width * 3 row stride given to gdk-pixbuf.
    std::vector<guchar> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    guchar* out = rgb.data();
    for (int y = 0; y < height; ++y) {
        // Rows are found through the stride because cairo may pad each row.
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = row[x];
            // Example: a half-covered red pixel (a 128, r 128, g 0, b 0) gives white 127 and so
            // 255, 127, 127; min caps channels that would pass 255.
            const int white = 255 - static_cast<int>(pixel >> 24);
            *out++ = static_cast<guchar>(std::min(255, static_cast<int>((pixel >> 16) & 0xFF) + white));
            *out++ = static_cast<guchar>(std::min(255, static_cast<int>((pixel >> 8) & 0xFF) + white));
            *out++ = static_cast<guchar>(std::min(255, static_cast<int>(pixel & 0xFF) + white));
        }
    }
    return rgb;
}

}  // namespace

runtime::Result<Surface> to_argb32_surface(cairo_surface_t* snapshot, int width, int height) {
    if (cairo_image_surface_get_format(snapshot) == CAIRO_FORMAT_ARGB32 &&
        cairo_image_surface_get_width(snapshot) == width && cairo_image_surface_get_height(snapshot) == height) {
        // The snapshot is shared through an added reference rather than copied.
        return Surface(cairo_surface_reference(snapshot));
    }
    // A new image surface starts fully transparent, so the JPEG path later composes uncovered
    // pixels over white.
    Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    TRY(cairo_ok(cairo_surface_status(target.get()), "crop"));
    // Paint pixel for pixel: a snapshot taken on a scaled display carries its
    // scale, which would shrink the picture here.
    double x_scale = 1, y_scale = 1;
    cairo_surface_get_device_scale(snapshot, &x_scale, &y_scale);
    cairo_t* cr = cairo_create(target.get());
    cairo_scale(cr, 1 / x_scale, 1 / y_scale);
    cairo_set_source_surface(cr, snapshot, 0, 0);
    cairo_paint(cr);
    // The status is read before the context is destroyed.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    TRY(cairo_ok(status, "crop"));
    // Flushes so that the encoders read finished pixel data.
    cairo_surface_flush(target.get());
    return target;
}

std::string png_encode_error(cairo_status_t status) {
    return fmt::format("encode png: {}", cairo_status_to_string(status));
}

runtime::Result<std::string> encode_png(cairo_surface_t* surface) {
    std::string bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_to_string, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) return runtime::fail(png_encode_error(status));
    return bytes;
}

render_shell::RenderOutput encode_snapshot(cairo_surface_t* snapshot, render_shell::PixelSize pixels,
                                           render_shell::Format format) {
    const int width = cairo_image_surface_get_width(snapshot);
    const int height = cairo_image_surface_get_height(snapshot);
    // A larger snapshot is accepted and cut to its top left by to_argb32_surface.
    if (width < pixels.width || height < pixels.height) {
        return runtime::fail(
            fmt::format("snapshot is {}x{}, the page asked for {}x{}", width, height, pixels.width, pixels.height));
    }
    const Surface picture = TRY(to_argb32_surface(snapshot, pixels.width, pixels.height));
    // Any format other than Png yields JPEG.
    if (format == Format::Png) return RenderImage{TRY(encode_png(picture.get())), "image/png"};
    return RenderImage{TRY(encode_jpeg(picture.get())), "image/jpeg"};
}

runtime::Result<std::string> encode_jpeg(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width >= JPEG_SIDE_LIMIT || height >= JPEG_SIDE_LIMIT) {
        return runtime::fail(fmt::format("jpeg cannot be {}x{}", width, height));
    }
    cairo_surface_flush(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    if (!pixels) {
        return runtime::fail(fmt::format("snapshot pixels: {}", cairo_status_to_string(cairo_surface_status(surface))));
    }
    std::vector<guchar> rgb = rgb_over_white(pixels, width, height, cairo_image_surface_get_stride(surface));
    GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", &error, "quality", "92", nullptr)) {
        return runtime::fail(fmt::format("encode jpeg: {}", gtk_support::error_text(error)));
    }
    // The buffer comes from GLib, so it is copied into the string and then freed with g_free.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

}  // namespace render_gtk
