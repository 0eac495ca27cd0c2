#pragma once
// The "decide-policy" rule of views that show pages only to the program
// (render and browse views): they go only where their owner allows, open no
// windows and save no downloads.

#include <webkit2/webkit2.h>

#include <string_view>

namespace gtk_support {

// Whether a view may navigate to `url`, in its main frame or a subframe;
// redirects and script navigations are asked too.
using NavigationRule = bool (*)(std::string_view url);

// Ignores navigations the rule refuses and every new-window request, and
// responses WebKit would save as a download; other responses are left to
// WebKit (false). Main thread only.
gboolean decide_offscreen_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 NavigationRule may_navigate) noexcept;

}  // namespace gtk_support
