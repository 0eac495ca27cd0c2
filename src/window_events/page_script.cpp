/*
 * Builds the script that hands one JSON message to the page as a "tovra-shell" event.
 */
#include "window_events/page_script.hpp"

namespace window_events {

std::string shell_event_script(std::string_view detail_json, KeepLast keep) {
    // The JSON becomes the argument of a function called at once, so it is evaluated a single time
    // as m.
    std::string script = "(function(m){";
    if (keep == KeepLast::Yes) script += "window.__tovraShellLast=m;";
    script += "window.dispatchEvent(new CustomEvent('tovra-shell',{detail:m}));})(";
    script += detail_json;
    script += ");";
    return script;
}

}  // namespace window_events
