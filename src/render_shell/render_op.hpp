#pragma once
// The render operation on a connection thread: hands the job to the GTK main
// thread and waits for its one answer.

#include <chrono>

#include "render_shell/workers.hpp"

namespace render_shell {

inline constexpr std::chrono::milliseconds RENDER_WAIT{120'000};

// Blocks for up to `wait`. No answer in time, or a job dropped unanswered
// (seen at once), gives "render timed out"; the job itself is not stopped
// and its late answer is discarded. A picture is encoded on the calling
// thread, and a PDF comes back with its embedded fonts cut down to the glyphs
// it shows. Any thread but the GTK main thread.
[[nodiscard]] RenderOutput run_render(Workers& workers, const Request& request,
                                      std::chrono::milliseconds wait = RENDER_WAIT);

}  // namespace render_shell
