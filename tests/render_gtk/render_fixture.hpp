#pragma once
// A real render service in the test process: GTK workers on this (main)
// thread, the listener on its own thread, pages from a loopback server.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render_gtk/gtk_workers.hpp"
#include "render_shell/service.hpp"
#include "runtime/threads.hpp"
#include "support/gtk_main_loop.hpp"
#include "support/raw_http.hpp"

namespace render_test {

inline const std::string TOKEN(64, 'a');

struct ServiceUnderTest {
    std::uint16_t port = 0;
};

// Starts a service whose listener lives for the rest of the process.
// Main thread only.
inline ServiceUnderTest start_service(render_gtk::WorkerOptions options, render_shell::OpTimings timings = {}) {
    auto ops = render_shell::make_shell_ops(render_gtk::GtkWorkers::create(std::move(options)), {}, timings);
    auto listener = render_shell::bind_render_listener();
    if (!listener) throw std::runtime_error(listener.error());
    const std::uint16_t port = listener->port;
    runtime::spawn_detached_thread("", [socket = std::move(listener->socket), ops]() mutable {
        render_shell::serve_render_connections(std::move(socket), TOKEN, ops);
    });
    return ServiceUnderTest{port};
}

// POSTs the body while the main loop runs here. Main thread only.
inline test_support::RawAnswer post(std::uint16_t port, const std::string& path, const std::string& body) {
    return test_support::beside_main_loop(
        [&] { return test_support::raw_exchange(port, test_support::post_request(path, TOKEN, body)); });
}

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
            channel_values.push_back(static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * stride + x * channels + c)]));
        }
        return channel_values;
    }
};

// Decodes PNG or JPEG bytes; width 0 when they do not decode.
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

}  // namespace render_test
