#include "render_gtk/render_process.hpp"

namespace render_gtk {
namespace {

GRef<WebKitWebView> warm_view() {
    GRef<WebKitWebView> view = GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(webkit_web_view_new()));
    webkit_web_view_load_uri(view.get(), "about:blank");
    return view;
}

}  // namespace

RenderProcess::RenderProcess() : warm_(warm_view()) {}

void RenderProcess::replace(WebKitWebView* hung) {
    webkit_web_view_terminate_web_process(hung);
    warm_ = warm_view();
}

}  // namespace render_gtk
