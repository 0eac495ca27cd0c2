#pragma once
// The render job on the GTK main thread: an offscreen view loads the page,
// waits until it is ready, and is captured as PNG, JPEG or PDF. All waiting
// is done with GLib sources, so the main loop keeps running meanwhile.

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>

#include "render_shell/workers.hpp"

namespace render_gtk {

struct RenderLimits {
    std::chrono::milliseconds load{30'000};
    std::chrono::milliseconds ready{40'000};
    std::chrono::milliseconds print{30'000};
    // Where PDFs are printed to, each in a private folder; the system's
    // temporary folder when empty.
    std::filesystem::path pdf_parent;
};

// Starts the job as a task of the default main context; its outcome goes to
// the job's promise exactly once, after its window is gone. The view shares
// the web process of `related` when one is given, so no process has to start.
// Main thread only.
void spawn_render_job_on_gtk(render_shell::RenderJob job, const RenderLimits& limits, WebKitWebView* related);

}  // namespace render_gtk
