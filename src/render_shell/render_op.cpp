#include "render_shell/render_op.hpp"

#include <variant>

#include "pdf/font_subset.hpp"

namespace render_shell {
namespace {

// The work a job leaves to this thread rather than the GTK thread, which
// keeps drawing the window: encoding a picture, cutting a PDF's fonts down.
RenderOutput finish_here(RenderReply reply) {
    if (!reply) return runtime::fail(std::move(reply.error()));
    if (auto* encode = std::get_if<EncodeImage>(&*reply)) return (*encode)();
    RenderImage image = std::get<RenderImage>(std::move(*reply));
    if (image.content_type == "application/pdf") image.bytes = pdf::subset_fonts(std::move(image.bytes));
    return image;
}

}  // namespace

RenderOutput run_render(Workers& workers, const Request& request, std::chrono::milliseconds wait) {
    auto [promise, future] = runtime::OneShot<RenderReply>::create();
    workers.post_render(RenderJob{request, std::move(promise)});
    auto answer = future.wait_for(wait);
    if (!answer) return runtime::fail("render timed out");
    return finish_here(std::move(*answer));
}

}  // namespace render_shell
