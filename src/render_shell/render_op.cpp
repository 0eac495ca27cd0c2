#include "render_shell/render_op.hpp"

namespace render_shell {

RenderOutput run_render(Workers& workers, const Request& request, std::chrono::milliseconds wait) {
    auto [promise, future] = runtime::OneShot<RenderOutput>::create();
    workers.post_render(RenderJob{request, std::move(promise)});
    auto answer = future.wait_for(wait);
    if (!answer) return runtime::fail("render timed out");
    return std::move(*answer);
}

}  // namespace render_shell
