#pragma once
// The service's workers in this process's GTK and WebKit: render jobs and
// browse pages run on the main thread, reached through post_to_main.

#include <memory>

#include "browse_gtk/browse_pages.hpp"
#include "render_gtk/render_job.hpp"
#include "render_gtk/render_process.hpp"
#include "render_shell/workers.hpp"

namespace render_gtk {

struct WorkerOptions {
    RenderLimits render_limits;
    browse_gtk::PageLoader load_browse_page = browse_gtk::load_page_uri;
};

class GtkWorkers final : public render_shell::Workers {
public:
    // Starts a web process for renders as soon as the main loop runs, so that
    // the first render does not wait for one, while whatever the caller does
    // next (the window spawns its engine) need not wait for it either. Main
    // thread only.
    [[nodiscard]] static std::shared_ptr<GtkWorkers> create(WorkerOptions options = {});
    // The warm view is released on the main thread. Any thread.
    ~GtkWorkers() override;

    void post_render(render_shell::RenderJob job) override;
    void post_browse_open(std::uint64_t page, std::string url, runtime::Promise<bool> opened) override;
    void post_browse_eval(std::uint64_t page, std::string script,
                          runtime::Promise<render_shell::EvalAnswer> answer) override;
    void post_browse_close(std::uint64_t page) override;

private:
    GtkWorkers(WorkerOptions options, std::shared_ptr<RenderProcess> process)
        : options_(std::move(options)), process_(std::move(process)) {}

    WorkerOptions options_;
    std::shared_ptr<RenderProcess> process_;  // touched on the main thread only
};

}  // namespace render_gtk
