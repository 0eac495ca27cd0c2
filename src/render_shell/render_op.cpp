#include "render_shell/render_op.hpp"

#include "pdf/font_subset.hpp"

namespace render_shell {

RenderOutput run_render(Workers& workers, const Request& request, std::chrono::milliseconds wait) {
    auto [promise, future] = runtime::OneShot<RenderOutput>::create();
    workers.post_render(RenderJob{request, std::move(promise)});
    auto answer = future.wait_for(wait);
    if (!answer) return runtime::fail("render timed out");
    // Here rather than on the GTK thread, which keeps drawing the window.
    if (*answer && (*answer)->content_type == "application/pdf") {
        (*answer)->bytes = pdf::subset_fonts(std::move((*answer)->bytes));
    }
    return std::move(*answer);
}

}  // namespace render_shell
