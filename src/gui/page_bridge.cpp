#include "gui/page_bridge.hpp"

#include <utility>

#include "gui/navigation.hpp"

namespace gui {
namespace {

void choose_folder(const PageBridge& bridge, ChooseFolder request) {
    FolderPickerJob job;
    job.title = picker_title(request.prompt);
    job.start = picker_start_folder(request.start);
    job.id = request.id;
    if (bridge.clone_poster) job.post = bridge.clone_poster();
    job.search_path = bridge.search_path;
    start_folder_picker(std::move(job));
}

}  // namespace

void on_page_message(const PageBridge& bridge, std::string_view page_uri, std::string_view message) {
    // The webview's own address decides, so about:blank and data: pages
    // count as in-app like the engine's origin.
    if (classify_navigation(page_address(page_uri), bridge.engine_port()) != NavClass::Stay) return;
    if (auto request = parse_pick_in(message)) return choose_folder(bridge, std::move(*request));
    if (auto choice = parse_ui_in(message); choice && bridge.send_ui) bridge.send_ui(*choice);
}

}  // namespace gui
