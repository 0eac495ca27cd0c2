#include "gui/webview.hpp"

#include <unistd.h>

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "gtk_support/glib_handles.hpp"
#include "gtk_support/main_thread.hpp"

namespace gui {
namespace {

constexpr const char* HANDLERS_KEY = "tovra-webview-handlers";
constexpr const char* IPC_HANDLER = "ipc";
// Set while the view's first page is on its way: the address asked for
// meanwhile, if any.
constexpr const char* FIRST_LOAD_KEY = "tovra-first-load";
using WaitingLoad = std::optional<std::string>;

// The "ipc" handler lives in a script world of its own, which only the
// bridge script of the main frame runs in: WebKit hands the shell a
// message from any frame that can reach the handler, and does not say
// which frame sent it, so no page script of any frame may reach it.
constexpr const char* BRIDGE_WORLD = "tovra-page-bridge";

// window.ipc.postMessage(text) hands the text to the bridge script in an
// event on the main frame's window, which other origins cannot dispatch.
constexpr const char* IPC_SCRIPT =
    "(function(){const dispatch=EventTarget.prototype.dispatchEvent,ShellEvent=CustomEvent,w=window;"
    "Object.defineProperty(w,'ipc',{value:Object.freeze({postMessage:function(message){"
    "dispatch.call(w,new ShellEvent('tovra-ipc',{detail:String(message)}));}})});})();";
constexpr const char* BRIDGE_SCRIPT =
    "window.addEventListener('tovra-ipc',function(e){e.stopImmediatePropagation();"
    "if(typeof e.detail==='string')window.webkit.messageHandlers.ipc.postMessage(e.detail);},true);";

// Whether `address` is the address of a frame element of the page, also
// inside its frames of the same origin. Run in the bridge's world, so page
// scripts cannot change its answer.
constexpr const char* FRAME_PROBE =
    "function has(d){for(const f of d.querySelectorAll('iframe,frame,object,embed')){"
    "if((f.src||f.data)===address)return true;"
    "try{if(f.contentDocument&&has(f.contentDocument))return true;}catch(e){}}return false;}"
    "return has(document);";

// A page too busy to answer in this time is not waited for.
constexpr guint FRAME_PROBE_LIMIT_MS = 2000;

// The handlers live as long as the view; signals of other objects reach them
// through connections that end when the view is finalised.
WebviewHandlers& handlers_of(gpointer view) {
    return *static_cast<WebviewHandlers*>(g_object_get_data(G_OBJECT(view), HANDLERS_KEY));
}

std::string text_or_empty(const char* text) { return text ? text : ""; }

std::string request_url(WebKitNavigationAction* action) {
    return text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) noexcept {
    const WebviewHandlers& handlers = handlers_of(view);
    if (!handlers.on_page_message) return;
    g_autofree char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    handlers.on_page_message(
        PageMessage{text_or_empty(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view))), text_or_empty(text)});
}

void decide(WebKitPolicyDecision* decision, NavDecision outcome) {
    if (outcome == NavDecision::Allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
}

// A navigation whose answer depends on its frame, held while the page is
// asked whether the address is one of its frame elements'. WebKit does not
// tell the frame of a navigation, but a frame's own load starts from its
// element's address.
struct FrameQuestion {
    gtk_support::GRef<WebKitWebView> view;
    gtk_support::GRef<WebKitPolicyDecision> decision;
    std::string url;
    gtk_support::SourceId deadline;
    bool answered = false;

    void answer(NavFrame frame) {
        if (std::exchange(answered, true)) return;
        deadline.remove();
        decide(decision.get(), handlers_of(view.get()).on_navigation(url, frame));
    }
};
using SharedQuestion = std::shared_ptr<FrameQuestion>;

void on_frame_probed(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    const std::unique_ptr<SharedQuestion> question(static_cast<SharedQuestion*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Not knowing, the stricter subframe rule applies.
    (*question)->answer(value && !jsc_value_to_boolean(value) ? NavFrame::Main : NavFrame::Sub);
}

gboolean on_frame_probe_overdue(gpointer data) noexcept {
    const SharedQuestion& question = *static_cast<SharedQuestion*>(data);
    question->deadline.forget();
    question->answer(NavFrame::Sub);
    return G_SOURCE_REMOVE;
}

void free_question(gpointer data) noexcept { delete static_cast<SharedQuestion*>(data); }

void ask_which_frame(WebKitWebView* view, WebKitPolicyDecision* decision, std::string url) {
    auto question = std::make_shared<FrameQuestion>();
    question->view = gtk_support::GRef<WebKitWebView>::add_ref(view);
    question->decision = gtk_support::GRef<WebKitPolicyDecision>::add_ref(decision);
    question->url = std::move(url);
    if (!g_utf8_validate(question->url.data(), static_cast<gssize>(question->url.size()), nullptr)) {
        return question->answer(NavFrame::Sub);
    }
    question->deadline = gtk_support::SourceId(g_timeout_add_full(
        G_PRIORITY_DEFAULT, FRAME_PROBE_LIMIT_MS, on_frame_probe_overdue, new SharedQuestion(question), free_question));
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "address", g_variant_new_string(question->url.c_str()));
    webkit_web_view_call_async_javascript_function(view, FRAME_PROBE, -1, g_variant_builder_end(&arguments),
                                                   BRIDGE_WORLD, nullptr, nullptr, on_frame_probed,
                                                   new SharedQuestion(question));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) noexcept {
    // New-window requests go on to "create"; responses keep WebKit's own
    // choice (attachments become downloads).
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = request_url(action);
    const WebviewHandlers& handlers = handlers_of(view);
    // A frame loading its element's address is never a click, a form or a
    // step in history; those count as the main frame's, as links the user
    // follows.
    const bool may_be_frame = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
    if (may_be_frame && handlers.frame_decides && handlers.frame_decides(url)) {
        ask_which_frame(view, decision, std::move(url));
    } else {
        decide(decision, handlers.on_navigation(url, NavFrame::Main));
    }
    return true;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) noexcept {
    // Refused or not, no second view is ever made.
    (void)handlers_of(view).on_new_window(request_url(action));
    return nullptr;
}

// The handler reserved the destination with an empty file; a download that
// fails gives the name back.
void on_download_failed(WebKitDownload* download, GError*, gpointer) noexcept {
    const char* uri = webkit_download_get_destination(download);
    g_autofree char* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    if (path) ::unlink(path);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer view) noexcept {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const std::string url = request ? text_or_empty(webkit_uri_request_get_uri(request)) : "";
    std::filesystem::path destination = text_or_empty(suggested);
    if (handlers_of(view).on_download_started(url, destination) == NavDecision::Refuse) {
        webkit_download_cancel(download);
        return true;
    }
    // A file URI needs an absolute path; the download folder may be relative
    // (a relative TOVRA_HOME), and WebKit would drop the download.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(destination, error);
    g_autofree char* uri = error ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (!uri) {
        std::filesystem::remove(destination, error);
        webkit_download_cancel(download);
        return true;
    }
    // The reservation is the only file there; the download replaces it.
    webkit_download_set_allow_overwrite(download, true);
    webkit_download_set_destination(download, uri);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    return true;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) noexcept {
    if (webkit_download_get_web_view(download) != WEBKIT_WEB_VIEW(view)) return;
    g_signal_connect_object(download, "decide-destination", G_CALLBACK(on_decide_destination), view, GConnectFlags{});
}

gtk_support::GRef<WebKitSettings> view_settings() {
    auto settings = gtk_support::GRef<WebKitSettings>::adopt(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_enable_developer_extras(s, false);
    webkit_settings_set_javascript_can_access_clipboard(s, false);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, false);
    webkit_settings_set_enable_webgl(s, true);
    webkit_settings_set_enable_webaudio(s, true);
    webkit_settings_set_enable_page_cache(s, true);
    return settings;
}

// Adds the script to the main frame, in the page's own world when `world` is null.
void add_top_frame_script(WebKitUserContentManager* manager, const char* source, const char* world) {
    constexpr auto FRAMES = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto WHEN = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, FRAMES, WHEN, world, nullptr, nullptr)
                                     : webkit_user_script_new(source, FRAMES, WHEN, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

gtk_support::GRef<WebKitUserContentManager> content_manager() {
    auto manager = gtk_support::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    add_top_frame_script(manager.get(), IPC_SCRIPT, nullptr);
    add_top_frame_script(manager.get(), BRIDGE_SCRIPT, BRIDGE_WORLD);
    return manager;
}

// The view's web context is the related view's.
gtk_support::GRef<WebKitWebView> new_view(WebKitUserContentManager* manager, WebKitWebView* related) {
    auto policies = gtk_support::GRef<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    gtk_support::GRef<WebKitSettings> settings = view_settings();
    auto view = gtk_support::GRef<WebKitWebView>::sink(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", manager,
                                     "website-policies", policies.get(), "settings", settings.get(), nullptr)));
    // Text being composed shows in the input method's own window, which the
    // input method can then place at the caret.
    if (WebKitInputMethodContext* input = webkit_web_view_get_input_method_context(view.get()))
        webkit_input_method_context_set_enable_preedit(input, false);
    return view;
}

void free_handlers(gpointer data) noexcept { delete static_cast<WebviewHandlers*>(data); }

void free_waiting_load(gpointer data) noexcept { delete static_cast<WaitingLoad*>(data); }

// The first page has committed or failed: a load that waited for it starts.
void end_first_load(WebKitWebView* view) {
    const std::unique_ptr<WaitingLoad> waiting(
        static_cast<WaitingLoad*>(g_object_steal_data(G_OBJECT(view), FIRST_LOAD_KEY)));
    if (waiting && *waiting) webkit_web_view_load_uri(view, (*waiting)->c_str());
}

void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) end_first_load(view);
}

// A page whose process died never finishes its load.
void on_first_load_lost(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) noexcept {
    end_first_load(view);
}

}  // namespace

gtk_support::GRef<WebKitWebContext> create_web_context(const std::filesystem::path& data_dir) {
    gtk_support::assert_main_thread();
    const std::filesystem::path folder = data_dir / "webview";
    // Without a cache folder WebKit keeps its caches in the user's own cache
    // folder, shared by every data folder.
    const std::filesystem::path cache = folder / "cache";
    auto manager = gtk_support::GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    auto context =
        gtk_support::GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 (folder / "cookies").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    return context;
}

gtk_support::GRef<WebKitWebView> prepare_webview(WebKitWebContext* context) {
    gtk_support::assert_main_thread();
    // WebKit starts a web process with a view's first load; a view made as
    // its relative shares it and gets its page there at once. The network
    // process starts when it is first asked for something.
    auto starter = gtk_support::GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context)));
    webkit_web_view_load_uri(starter.get(), "about:blank");
    webkit_web_context_prefetch_dns(context, "127.0.0.1");
    return new_view(content_manager().get(), starter.get());
}

runtime::Result<gtk_support::GRef<WebKitWebView>> create_webview(GtkBox* box, gtk_support::GRef<WebKitWebView> view,
                                                                 const std::string& url, WebviewHandlers handlers) {
    gtk_support::assert_main_thread();
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view.get());
    WebKitWebContext* context = webkit_web_view_get_context(view.get());
    g_object_set_data_full(G_OBJECT(view.get()), HANDLERS_KEY, new WebviewHandlers(std::move(handlers)), free_handlers);
    // Connected before the handler name is registered, so no message is missed.
    g_signal_connect_object(manager, "script-message-received::ipc", G_CALLBACK(on_script_message), view.get(),
                            GConnectFlags{});
    if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, IPC_HANDLER, BRIDGE_WORLD)) {
        return runtime::fail("cannot register the ipc message handler");
    }
    g_signal_connect(view.get(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view.get(), "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect_object(context, "download-started", G_CALLBACK(on_download_started), view.get(), GConnectFlags{});
    GtkWidget* widget = GTK_WIDGET(view.get());
    gtk_box_pack_start(box, widget, true, true, 0);
    gtk_widget_show(widget);
    gtk_widget_grab_focus(widget);
    // A second load asked for while WebKit still brings up the view's web
    // process was now and then lost together with the first on a busy
    // machine: the view stayed blank. Later loads wait for the first page.
    g_object_set_data_full(G_OBJECT(view.get()), FIRST_LOAD_KEY, new WaitingLoad, free_waiting_load);
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(on_first_load_changed), nullptr);
    g_signal_connect(view.get(), "web-process-terminated", G_CALLBACK(on_first_load_lost), nullptr);
    webkit_web_view_load_uri(view.get(), url.c_str());
    return view;
}

void load_url(WebKitWebView* view, const std::string& url) {
    gtk_support::assert_main_thread();
    if (auto* waiting = static_cast<WaitingLoad*>(g_object_get_data(G_OBJECT(view), FIRST_LOAD_KEY))) {
        *waiting = url;
        return;
    }
    webkit_web_view_load_uri(view, url.c_str());
}

void evaluate_script(WebKitWebView* view, const std::string& script) {
    gtk_support::assert_main_thread();
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace gui
