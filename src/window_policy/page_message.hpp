#pragma once
// The messages the engine's page posts through window.ipc, and the folder
// reply the shell sends back. Page text is foreign input: every field is
// type-checked and an unknown shape is simply not a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ota/driver_msg.hpp"

namespace window_policy {

// A text the page posted through window.ipc.postMessage, with the address of
// the page that shows in the webview when it arrives.
struct PageMessage {
    std::string page_url;
    std::string text;
};

// The page's request for a folder; "id" comes back in the answer.
struct ChooseFolder {
    std::uint32_t id = 0;
    std::optional<std::string> prompt;
    std::optional<std::string> start;

    friend bool operator==(const ChooseFolder&, const ChooseFolder&) = default;
};

// {"t":"choose-folder","id":N[,"prompt":text|null][,"start":text|null]} as
// the whole text. A missing id, a repeated field or a wrong type is not a
// request. Any thread.
[[nodiscard]] std::optional<ChooseFolder> parse_pick_in(std::string_view text);

// {"t":"hello"} and the other update choices as the whole text; other keys
// are ignored. Any thread.
[[nodiscard]] std::optional<ota::UiIn> parse_ui_in(std::string_view text);

// The picker's title from the page's prompt: control characters removed,
// then at most 120 characters; empty without a prompt. Any thread.
[[nodiscard]] std::string picker_title(const std::optional<std::string>& prompt);

// The page's start folder when it is absolute and names an existing folder
// (following symbolic links). Any thread.
[[nodiscard]] std::optional<std::string> picker_start_folder(const std::optional<std::string>& start);

// The script that hands {"t":"folder","id":N,"path":text|null} to the page
// as the detail of a "tovra-shell" event on window. Any thread.
[[nodiscard]] std::string folder_event_js(std::uint32_t id, const std::optional<std::string>& path);

// The address a page message is judged by: the page's own address without
// its fragment. Any thread.
[[nodiscard]] std::string_view page_address(std::string_view page_uri);

}  // namespace window_policy
