#pragma once
// Scripts the shell runs in the window's page: how they are posted, and the
// "tovra-shell" event that hands the page a message.

#include <functional>
#include <string>
#include <string_view>

namespace window_events {

// Posts a script for the main webview to the window's event loop
// (UserEvent::Eval); false when the loop is gone or closing. Any thread.
using ScriptPoster = std::function<bool(std::string script)>;

// Whether the page also keeps the message in window.__tovraShellLast, for
// page code that starts listening after it was sent.
enum class KeepLast { No, Yes };

// The single-line script that dispatches `detail_json` (one JSON value) as the
// detail of a "tovra-shell" event on window. Any thread.
[[nodiscard]] std::string shell_event_script(std::string_view detail_json, KeepLast keep);

}  // namespace window_events
