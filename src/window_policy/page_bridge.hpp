#pragma once
// The page bridge: what the engine's page posts through window.ipc. Only
// pages the window counts as in-app are heard; folder requests open the
// native picker, update choices go to the update driver, and everything
// else is dropped without an answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ota/driver_msg.hpp"
#include "runtime/channel.hpp"
#include "window_events/event_loop_proxy.hpp"
#include "window_events/page_script.hpp"
#include "window_events/port_cell.hpp"
#include "window_policy/page_message.hpp"

namespace window_policy {

struct PageBridge {
    // The shared engine port's current value.
    std::function<std::uint16_t()> engine_port;
    // Where folder answers go (a copy per picker); nothing: they are lost.
    std::optional<window_events::ScriptPoster> post;
    // Hands a page choice to the update driver without waiting; empty when
    // there is no driver. A driver that is gone loses the choice silently.
    std::function<void(ota::UiIn)> send_ui;
    // Replaces PATH for finding the dialog programs; tests point it at fakes.
    std::optional<std::string> search_path;
};

// One message from the page whose address the webview reports as page_uri.
// Never answers directly: a folder answer arrives later through the event
// loop. Main thread.
void on_page_message(const PageBridge& bridge, std::string_view page_uri, std::string_view message);

// The main webview's page-message handler: reads the port cell at each
// message, answers folder requests through the proxy (UserEvent::Eval) and
// sends update choices to the driver's inbox when there is one. Main thread.
[[nodiscard]] std::function<void(const PageMessage&)> make_page_bridge(
    window_events::PortCell port, window_events::EventLoopProxy proxy,
    std::optional<runtime::Sender<ota::DriverMsg>> inbox, std::optional<std::string> search_path = std::nullopt);

}  // namespace window_policy
