#pragma once
// The main webview: its web context, settings and the four handlers that
// WebKit calls on the main thread.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gtk_support/gobject_ref.hpp"
#include "runtime/result.hpp"
#include "window_policy/navigation.hpp"
#include "window_policy/page_message.hpp"

namespace gui {

using window_policy::NavDecision;
using window_policy::NavFrame;
using window_policy::PageMessage;

// Each handler runs on the main thread. All but on_page_message and
// frame_decides are required.
struct WebviewHandlers {
    // Empty: page messages are dropped.
    std::function<void(const PageMessage&)> on_page_message;
    // Every navigation the view is about to make, of the main frame or of a
    // subframe. WebKit does not say which: the frame is found out only when
    // frame_decides says the answer depends on it, and is Main otherwise.
    std::function<NavDecision(const std::string& url, NavFrame frame)> on_navigation;
    // Whether on_navigation's answer for `url` depends on the frame; finding
    // that out asks the page. Empty: never.
    std::function<bool(const std::string& url)> frame_decides;
    // An address the page wants to open in a new window.
    std::function<NavDecision(const std::string& url)> on_new_window;
    // A download of `url` is about to be written to `destination` (the name
    // the server proposes), which the handler may replace. Allowing it, the
    // handler has reserved the destination as an empty file: the download
    // writes over it, and removes it when the download fails.
    std::function<NavDecision(const std::string& url, std::filesystem::path& destination)> on_download_started;
};

// A persistent web context whose data (cookies in the text file "cookies")
// lives in `webview` inside the data folder, and its caches in `cache`
// inside that. Main thread only.
[[nodiscard]] gtk_support::GRef<WebKitWebContext> create_web_context(const std::filesystem::path& data_dir);

// The main webview before it is built into the window. Made while the engine
// starts, so that WebKit starts its web and network processes and makes its
// page meanwhile, with nothing shown. Main thread only.
[[nodiscard]] gtk_support::GRef<WebKitWebView> prepare_webview(WebKitWebContext* context);

// Builds the prepared view into the box (expanding), shows and focuses it,
// and starts loading `url`. The box owns the view; the result is an extra
// reference. The error is WebKit's own text. Main thread only.
[[nodiscard]] runtime::Result<gtk_support::GRef<WebKitWebView>> create_webview(GtkBox* box,
                                                                               gtk_support::GRef<WebKitWebView> view,
                                                                               const std::string& url,
                                                                               WebviewHandlers handlers);

// Loads an address; a load WebKit rejects is ignored. Asked for before the
// view's first page has committed, the latest such address loads right
// after it. Main thread only.
void load_url(WebKitWebView* view, const std::string& url);

// Runs a script in the page without waiting for its outcome. Main thread only.
void evaluate_script(WebKitWebView* view, const std::string& script);

}  // namespace gui
