#pragma once
// What the window does with each event of its loop.

#include <cstdint>
#include <string_view>

#include "gui/event_loop.hpp"
#include "gui/gui_state.hpp"

namespace gui {

// Handles one event; sets the control flow to wait, or to end with exit
// code 0 after a close, "quit" or a successful restart. Main thread only.
void handle_event(GuiState& state, LoopEvent event, ControlFlow& flow);

// Shows the window and opens a join or settings link in the webview; any
// other link does nothing at all. Main thread only.
void open_link_in_window(const MainWindow& window, WebKitWebView* webview, std::uint16_t port, std::string_view link);

}  // namespace gui
