#pragma once
// The render job on the GTK main thread: an offscreen view loads the page,
// waits until it is ready, and is printed to PDF or taken as a snapshot that
// the waiting thread encodes as PNG or JPEG. All waiting is done with GLib
// sources, so the main loop keeps running meanwhile.

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "render_gtk/render_process.hpp"
#include "render_shell/render_op.hpp"
#include "render_shell/workers.hpp"

namespace render_gtk {

struct RenderLimits {
    std::chrono::milliseconds load{30'000};
    std::chrono::milliseconds ready{40'000};
    std::chrono::milliseconds print{30'000};
    // A job still running this long after it started is stuck in its page
    // (a script that never returns, a snapshot that never comes). It ends
    // itself with "render timed out" just before its waiter would give up,
    // so the next render does not start on the stuck web process.
    std::chrono::milliseconds job{render_shell::RENDER_WAIT - std::chrono::seconds(1)};
    // Where PDFs are printed to, each in a private folder; the system's
    // temporary folder when empty.
    std::filesystem::path pdf_parent;
};

// Starts the job as a task of the default main context; its outcome goes to
// the job's promise exactly once, after its window is gone. The view shares
// the web process of `process`; a job that timed out replaces that process.
// Main thread only.
void spawn_render_job_on_gtk(render_shell::RenderJob job, const RenderLimits& limits,
                             std::shared_ptr<RenderProcess> process);

}  // namespace render_gtk
