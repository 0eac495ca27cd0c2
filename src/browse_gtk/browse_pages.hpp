#pragma once
// Offscreen pages of the browse worker on the GTK main thread, by page id.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "render_shell/workers.hpp"

namespace browse_gtk {

inline constexpr int BROWSE_WIDTH = 1280;
inline constexpr int BROWSE_HEIGHT = 900;

// How a new page gets its content: webkit_web_view_load_uri in the service;
// tests put their own HTML under the page's address.
using PageLoader = std::function<void(WebKitWebView* view, const std::string& url)>;

void load_page_uri(WebKitWebView* view, const std::string& url);

// The web context of every browse page: ephemeral, so pages from the web
// leave no storage, cache or cookies on disk. Main thread only.
[[nodiscard]] WebKitWebContext* browse_web_context();

// Opens a 1280 × 900 offscreen page, registers it under the id and
// acknowledges. Main thread only.
void browse_open_on_gtk(std::uint64_t page, const std::string& url, runtime::Promise<bool> opened,
                        const PageLoader& load);

// Starts one evaluation in the page and answers later; "the page is gone"
// for an unknown id. Main thread only.
void browse_eval_on_gtk(std::uint64_t page, const std::string& script,
                        runtime::Promise<render_shell::EvalAnswer> answer);

// Closes and forgets the page; an unknown id is ignored. Main thread only.
void browse_close_on_gtk(std::uint64_t page);

// How many pages are open. Main thread only.
[[nodiscard]] std::size_t open_browse_pages();

// "decide-policy": no new windows, navigation only to https pages and
// about:blank, and no downloads. Main thread only.
gboolean browse_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) noexcept;

}  // namespace browse_gtk
