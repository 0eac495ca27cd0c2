#include "render_gtk/render_process.hpp"

#include "gtk_support/main_thread.hpp"

namespace render_gtk {
namespace {

using gtk_support::GRef;

GRef<WebKitWebView> warm_view() {
    GRef<WebKitWebView> view = GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(webkit_web_view_new()));
    webkit_web_view_load_uri(view.get(), "about:blank");
    return view;
}

}  // namespace

void RenderProcess::start() {
    gtk_support::assert_main_thread();
    if (!warm_) warm_ = warm_view();
}

WebKitWebView* RenderProcess::related_view() {
    start();
    return warm_.get();
}

void RenderProcess::replace(WebKitWebView* hung) {
    gtk_support::assert_main_thread();
    webkit_web_view_terminate_web_process(hung);
    warm_ = warm_view();
}

}  // namespace render_gtk
