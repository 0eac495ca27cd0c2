/*
 * Turns page messages into actions. make_page_bridge packs the port cell, the event-loop poster,
 * an optional driver sender and a search path into a PageBridge. The handler it returns calls
 * on_page_message for each message, which checks the page address and then tries a folder request
 * and, failing that, an update choice.
 */
#include "window_policy/page_bridge.hpp"

#include <utility>

#include "window_policy/folder_picker.hpp"
#include "window_policy/navigation.hpp"

namespace window_policy {
namespace {

// Each job carries its own copy of the poster and the search path, so the picker needs nothing
// from the bridge once it has started.
void choose_folder(const PageBridge& bridge, ChooseFolder request) {
    FolderPickerJob job;
    job.title = picker_title(request.prompt);
    job.start = picker_start_folder(request.start);
    job.id = request.id;
    job.post = bridge.post;
    job.search_path = bridge.search_path;
    start_folder_picker(std::move(job));
}

}  // namespace

void on_page_message(const PageBridge& bridge, std::string_view page_uri, std::string_view message) {
    // The webview's own address decides, so about:blank and data: pages
    // count as in-app like the engine's origin.
    if (classify_navigation(page_address(page_uri), bridge.engine_port()) != NavClass::Stay) return;
    // A folder request ends handling here, so the same text is never also read as an update
    // choice.
    if (auto request = parse_pick_in(message)) return choose_folder(bridge, std::move(*request));
    if (auto choice = parse_ui_in(message); choice && bridge.send_ui) bridge.send_ui(*choice);
}

std::function<void(const PageMessage&)> make_page_bridge(window_events::PortCell port,
                                                         window_events::EventLoopProxy proxy,
                                                         std::optional<runtime::Sender<ota::DriverMsg>> inbox,
                                                         std::optional<std::string> search_path) {
    PageBridge bridge;
    // The cell is read at every call rather than captured once, so a later port change is seen.
    bridge.engine_port = [port = std::move(port)] { return port->load(); };
    bridge.post = window_events::eval_poster(std::move(proxy));
    if (inbox) {
        bridge.send_ui = [sender = std::move(*inbox)](ota::UiIn choice) {
            (void)sender.send(ota::DriverMsg{ota::DriverMsg::Ui{choice}});
        };
    }
    bridge.search_path = std::move(search_path);
    return [bridge = std::move(bridge)](const PageMessage& message) {
        on_page_message(bridge, message.page_url, message.text);
    };
}

}  // namespace window_policy
