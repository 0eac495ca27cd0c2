#pragma once
// The native folder picker the page asks for: zenity, or kdialog when zenity
// cannot be started, run on a worker thread so the window never waits for
// the dialog. One picker at a time for the whole process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "window_events/page_script.hpp"
#include "window_policy/dialogs.hpp"
#include "window_policy/page_message.hpp"

namespace window_policy {

// True while a folder picker is open. Set only by start_folder_picker, and
// cleared by the picker thread once it has its result (on every way out of
// that thread, panics included).
inline std::atomic<bool> PICKER_BUSY{false};

struct FolderPickerJob {
    std::optional<window_events::ScriptPoster> post;
    std::string title;                 // empty: shown as "Tovra"
    std::optional<std::string> start;  // an existing absolute folder
    std::uint32_t id = 0;
    // Replaces PATH for finding the dialog programs; tests point it at fakes.
    std::optional<std::string> search_path;
};

// The picker's argument lists for zenity and kdialog, with the title as
// shown and the start folder as given. Any thread.
[[nodiscard]] DialogCommand folder_picker_command(std::string_view title, const std::optional<std::string>& start);

// The folder a dialog printed on success: line breaks and trailing slashes
// (or backslashes) removed; nothing when no text is left. Any thread.
[[nodiscard]] std::optional<std::string> picked_folder(std::string_view output);

// Thread body: runs the dialog, clears PICKER_BUSY, then posts the folder
// reply for job.id (a null path when nothing was chosen). Never touches GTK;
// never on the thread that runs the main loop (asserted).
void choose_folder_thread(FolderPickerJob job);

// Answers one folder request: starts a picker thread when none is open,
// otherwise posts a null-path reply at once. Main thread (any thread works).
void start_folder_picker(FolderPickerJob job);

}  // namespace window_policy
