/*
 * Keeps the browse worker's offscreen WebKit pages in a registry keyed by page id. Opening builds
 * an offscreen window holding one web view on the shared ephemeral context, wires the navigation
 * policy, starts the load through the given loader, registers the page and only then sets the
 * promise. Evaluation looks the id up and forwards the script, answering later. Closing moves the
 * page out of the registry before it is destroyed. Open, eval and close assert the main thread,
 * since the registry has no lock.
 */
#include "browse_gtk/browse_pages.hpp"

#include <map>
#include <memory>

#include "gtk_support/eval_js.hpp"
#include "gtk_support/gobject_ref.hpp"
#include "gtk_support/main_thread.hpp"
#include "gtk_support/offscreen_policy.hpp"
#include "gtk_support/owned_window.hpp"
#include "render_shell/browse_request.hpp"

namespace browse_gtk {
namespace {

using gtk_support::GRef;

// Members are destroyed in reverse order, so the view reference is dropped before the window goes.
struct Page {
    gtk_support::OwnedWindow window;  // destroyed on close
    GRef<WebKitWebView> view;
};

// Used by the main thread only.
std::map<std::uint64_t, Page>& pages() {
    // Built on first call, so no other file's static initialisation can reach it before it exists.
    static std::map<std::uint64_t, Page> registry;
    return registry;
}

}  // namespace

WebKitWebContext* browse_web_context() {
    gtk_support::assert_main_thread();
    // Made once and kept for the life of the process, like the page registry.
    static WebKitWebContext* const context = webkit_web_context_new_ephemeral();
    return context;
}

// Only starts the navigation; nothing here waits for it to finish.
void load_page_uri(WebKitWebView* view, const std::string& url) { webkit_web_view_load_uri(view, url.c_str()); }

gboolean browse_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) noexcept {
    // Defers to the shared offscreen policy, with render_shell::browse_may_navigate as the test
    // for navigations.
    return gtk_support::decide_offscreen_policy(decision, type, render_shell::browse_may_navigate);
}

void browse_open_on_gtk(std::uint64_t page, const std::string& url, runtime::Promise<bool> opened,
                        const PageLoader& load) {
    gtk_support::assert_main_thread();
    auto window = gtk_support::OwnedWindow::take(gtk_offscreen_window_new());
    gtk_window_set_default_size(window.window(), BROWSE_WIDTH, BROWSE_HEIGHT);
    GtkWidget* view = webkit_web_view_new_with_context(browse_web_context());
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    gtk_widget_set_size_request(view, BROWSE_WIDTH, BROWSE_HEIGHT);
    g_signal_connect(view, "decide-policy", G_CALLBACK(browse_decide_policy), nullptr);
    gtk_container_add(GTK_CONTAINER(window.widget()), view);
    gtk_widget_show_all(window.widget());
    load(WEBKIT_WEB_VIEW(view), url);
    // add_ref gives the registry its own reference to the view, apart from the container's. An id
    // already in use is overwritten.
    pages()[page] = Page{std::move(window), GRef<WebKitWebView>::add_ref(WEBKIT_WEB_VIEW(view))};
    // Set only after registration, so a caller woken by it can evaluate in the page at once.
    opened.set(true);
}

void browse_eval_on_gtk(std::uint64_t page, const std::string& script,
                        runtime::Promise<render_shell::EvalAnswer> answer) {
    gtk_support::assert_main_thread();
    const auto found = pages().find(page);
    if (found == pages().end()) {
        answer.set(runtime::fail("the page is gone"));
        return;
    }
    // The promise moves into the callback, so the answer comes when eval_js completes, not when
    // this call returns.
    gtk_support::eval_js(
        found->second.view.get(), script,
        [answer = std::move(answer)](render_shell::EvalAnswer result) mutable { answer.set(std::move(result)); });
}

void browse_close_on_gtk(std::uint64_t page) {
    gtk_support::assert_main_thread();
    const auto found = pages().find(page);
    if (found == pages().end()) return;
    // Out of the registry before its window goes, which may run callbacks.
    Page closed = std::move(found->second);
    // The moved-out page dies at the end of this scope, when the registry no longer lists it.
    pages().erase(found);
}

std::size_t open_browse_pages() { return pages().size(); }

}  // namespace browse_gtk
