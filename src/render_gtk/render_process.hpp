#pragma once
// The web process that render views share, in an ephemeral web context of
// their own. A view that is never shown keeps it running, so that a render
// does not wait for a process to start.

#include <webkit2/webkit2.h>

#include "gtk_support/gobject_ref.hpp"

namespace render_gtk {

class RenderProcess {
public:
    // Starts the process unless it runs already. Main thread only.
    void start();

    // The view that new render views are related to, the process started
    // first when it was not. Main thread only.
    [[nodiscard]] WebKitWebView* related_view();

    // Ends the web process of a view whose page may have hung it, and starts
    // a fresh one for later renders: a page spinning in a script would
    // otherwise stall every render after it. Main thread only.
    void replace(WebKitWebView* hung);

private:
    gtk_support::GRef<WebKitWebContext> context_;
    gtk_support::GRef<WebKitWebView> warm_;
};

}  // namespace render_gtk
