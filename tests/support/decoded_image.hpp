#pragma once
// PNG and JPEG bytes decoded for pixel checks. Header only, for the test
// programs that see GTK.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    int stride = 0;
    std::string pixels;

    // Red, green, blue and (when present) alpha of one pixel.
    [[nodiscard]] std::vector<int> at(int x, int y) const {
        std::vector<int> channel_values;
        for (int c = 0; c < channels; ++c) {
            channel_values.push_back(
                static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * stride + x * channels + c)]));
        }
        return channel_values;
    }
};

// Width 0 when the bytes do not decode.
inline Image decode_image(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Image image;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        image.width = gdk_pixbuf_get_width(pixbuf);
        image.height = gdk_pixbuf_get_height(pixbuf);
        image.channels = gdk_pixbuf_get_n_channels(pixbuf);
        image.stride = gdk_pixbuf_get_rowstride(pixbuf);
        image.pixels.assign(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf)),
                            static_cast<std::size_t>(image.stride * (image.height - 1) + image.width * image.channels));
    }
    g_object_unref(loader);
    return image;
}

}  // namespace test_support
