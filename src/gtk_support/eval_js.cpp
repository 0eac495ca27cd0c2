/*
 * Runs a script in a WebKit view asynchronously. eval_js packs a view reference and the callback
 * into a heap Pending, which WebKit passes back to on_evaluated; on_evaluated delivers either the
 * text or the error.
 */
#include "gtk_support/eval_js.hpp"

#include <memory>

#include "gtk_support/gerror.hpp"
#include "gtk_support/gobject_ref.hpp"
#include "gtk_support/main_thread.hpp"

namespace gtk_support {
namespace {

struct Pending {
    GRef<WebKitWebView> view;
    EvalDone done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    // Taking ownership here frees the Pending, and with it the view reference, on both the error
    // path and the success path.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_autoptr(GError) error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) return pending->done(runtime::fail(error_text(error)));
    // The finish call returns a new reference; adopting it unrefs the value once its text has been
    // read.
    GRef<JSCValue> owned = GRef<JSCValue>::adopt(value);
    g_autofree char* text = jsc_value_to_string(value);
    pending->done(std::string(text ? text : ""));
}

}  // namespace

void eval_js(WebKitWebView* view, const std::string& script, EvalDone done) {
    assert_main_thread();
    auto* pending = new Pending{GRef<WebKitWebView>::add_ref(view), std::move(done)};
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_evaluated, pending);
}

}  // namespace gtk_support
