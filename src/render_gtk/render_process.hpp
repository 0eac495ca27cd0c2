#pragma once
// The web process that render views share, in an ephemeral web context of
// their own. A view that is never shown keeps it running, so that a render
// does not wait for a process to start.

#include <webkit2/webkit2.h>

#include "gtk_support/gobject_ref.hpp"

namespace render_gtk {

class RenderProcess {
public:
    // Starts the process. Main thread only.
    RenderProcess();

    // The view that new render views are related to. Main thread only.
    [[nodiscard]] WebKitWebView* related_view() const { return warm_.get(); }

    // Ends the web process of a view whose page may have hung it, and starts
    // a fresh one for later renders: a page spinning in a script would
    // otherwise stall every render after it. Main thread only.
    void replace(WebKitWebView* hung);

private:
    gtk_support::GRef<WebKitWebContext> context_;
    gtk_support::GRef<WebKitWebView> warm_;
};

}  // namespace render_gtk
