/*
 * Keeps one ephemeral WebKit context and a warm view showing about:blank that keeps its web
 * process running. start creates both once; related_view hands out the warm view, and replace ends
 * a hung view's web process and makes a fresh warm view in the same context.
 */
#include "render_gtk/render_process.hpp"

#include "gtk_support/main_thread.hpp"

namespace render_gtk {
namespace {

using gtk_support::GRef;

GRef<WebKitWebView> warm_view(WebKitWebContext* context) {
    GRef<WebKitWebView> view =
        GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
    webkit_web_view_load_uri(view.get(), "about:blank");
    return view;
}

}  // namespace

void RenderProcess::start() {
    gtk_support::assert_main_thread();
    // A warm view already exists, so the context is not made again.
    if (warm_) return;
    // Ephemeral: rendered pages leave no storage, cache or cookies on disk.
    context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    warm_ = warm_view(context_.get());
}

WebKitWebView* RenderProcess::related_view() {
    start();
    return warm_.get();
}

void RenderProcess::replace(WebKitWebView* hung) {
    gtk_support::assert_main_thread();
    webkit_web_view_terminate_web_process(hung);
    warm_ = warm_view(context_.get());
}

}  // namespace render_gtk
