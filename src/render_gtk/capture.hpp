#pragma once
// From a snapshot surface to image bytes. Main thread or any thread that
// owns the surface.

#include <cairo.h>

#include <memory>
#include <string>

#include "render_shell/request.hpp"
#include "render_shell/workers.hpp"
#include "runtime/result.hpp"

namespace render_gtk {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// An ARGB32 image surface of exactly width × height: the snapshot itself when
// it already is one, else its top-left part painted onto a transparent
// surface. The snapshot must be an image surface at least that large.
[[nodiscard]] runtime::Result<Surface> to_argb32_surface(cairo_surface_t* snapshot, int width, int height);

[[nodiscard]] runtime::Result<std::string> encode_png(cairo_surface_t* surface);

// Baseline JPEG at quality 92, each pixel composed over white.
[[nodiscard]] runtime::Result<std::string> encode_jpeg(cairo_surface_t* surface);

// "encode png: {}" with the writer's error text.
[[nodiscard]] std::string png_encode_error(cairo_status_t status);

// An image surface as PNG or JPEG bytes of exactly `pixels`, cut to its top
// left; a smaller surface is an error.
[[nodiscard]] render_shell::RenderOutput encode_snapshot(cairo_surface_t* snapshot, render_shell::PixelSize pixels,
                                                         render_shell::Format format);

}  // namespace render_gtk
