/*
 * Implements Workers by posting each request to the GTK main thread as a closure. Render closures
 * copy the shared RenderProcess together with the render limits. Browse requests forward the page
 * id to the browse_gtk functions.
 */
#include "render_gtk/gtk_workers.hpp"

#include "gtk_support/main_thread.hpp"

namespace render_gtk {

using gtk_support::post_to_main;

std::shared_ptr<GtkWorkers> GtkWorkers::create(WorkerOptions options) {
    gtk_support::assert_main_thread();
    auto process = std::make_shared<RenderProcess>();
    // Only queued, so start runs once the main loop turns, after create has returned.
    post_to_main([process] { process->start(); });
    return std::shared_ptr<GtkWorkers>(new GtkWorkers(std::move(options), std::move(process)));
}

GtkWorkers::~GtkWorkers() {
    // Moves the last reference held here into an empty closure, so the process is released on the
    // main thread even when the destructor runs elsewhere.
    post_to_main([process = std::move(process_)] {});
}

void GtkWorkers::post_render(render_shell::RenderJob job) {
    post_to_main([job = std::move(job), limits = options_.render_limits, process = process_]() mutable {
        spawn_render_job_on_gtk(std::move(job), limits, std::move(process));
    });
}

void GtkWorkers::post_browse_open(std::uint64_t page, std::string url, runtime::Promise<bool> opened) {
    post_to_main([page, url = std::move(url), opened = std::move(opened), load = options_.load_browse_page]() mutable {
        browse_gtk::browse_open_on_gtk(page, url, std::move(opened), load);
    });
}

void GtkWorkers::post_browse_eval(std::uint64_t page, std::string script,
                                  runtime::Promise<render_shell::EvalAnswer> answer) {
    post_to_main([page, script = std::move(script), answer = std::move(answer)]() mutable {
        browse_gtk::browse_eval_on_gtk(page, script, std::move(answer));
    });
}

void GtkWorkers::post_browse_close(std::uint64_t page) {
    post_to_main([page] { browse_gtk::browse_close_on_gtk(page); });
}

}  // namespace render_gtk
