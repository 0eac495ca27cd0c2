/*
 * Bridges WebKit's asynchronous script evaluation to a callback. eval_js puts a strong view
 * reference and the callback into a heap Pending passed as user data. on_evaluated takes that
 * Pending back into a unique_ptr, so the reference and callback are released once the answer has
 * been delivered, on success or failure.
 */
#include "render_gtk/eval_js.hpp"

#include "render_gtk/gobject_ref.hpp"

namespace render_gtk {
namespace {

struct Pending {
    GRef<WebKitWebView> view;
    EvalDone done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        pending->done(runtime::fail(std::move(message)));
        return;
    }
    // Owns the result, so the JSCValue is released when this function returns.
    GRef<JSCValue> owned = GRef<JSCValue>::adopt(value);
    g_autofree char* text = jsc_value_to_string(value);
    pending->done(std::string(text ? text : ""));
}

}  // namespace

void eval_js(WebKitWebView* view, const std::string& script, EvalDone done) {
    auto* pending = new Pending{GRef<WebKitWebView>::add_ref(view), std::move(done)};
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_evaluated, pending);
}

}  // namespace render_gtk
