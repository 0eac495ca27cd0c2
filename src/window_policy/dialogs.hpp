#pragma once
// Native dialogs through the desktop's dialog programs: zenity, or kdialog
// when zenity cannot be started at all. A zenity that started is final,
// whatever its exit status. No GTK here: these block until the dialog is
// closed, so they run on worker threads or before the event loop starts,
// never on the running event loop's thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/spawn.hpp"

namespace window_policy {

enum class MessageKind { Info, Error };

// The two argument lists of one dialog, without the program names.
struct DialogCommand {
    std::vector<std::string> zenity;
    std::vector<std::string> kdialog;
};

// Starts zenity with its arguments or, only when it cannot be started,
// kdialog with its own. `launch` gives the streams and environment (its
// program and arguments are replaced). Fails when neither starts. Any thread.
[[nodiscard]] runtime::Result<runtime::Child> start_dialog(const DialogCommand& command, runtime::SpawnOptions launch);

// The argument lists of an information or error box titled "Tovra". A text
// over 5 KiB is shortened to its first paragraph (at most 1 KiB) and its
// last 4 KiB, cut between characters, with an ellipsis line between them.
[[nodiscard]] DialogCommand message_command(std::string_view text, MessageKind kind);

// Shows the text in a message box and returns when it is closed, or at once
// when no dialog program can be started; nothing is reported. The dialog
// inherits this process's streams. search_path replaces PATH for finding
// the programs; tests point it at fakes. Worker threads, or the main thread
// while no main loop runs (asserted).
void show_message(std::string_view text, MessageKind kind,
                  const std::optional<std::string>& search_path = std::nullopt);

// The About box text (version, data folder, and the Connect menu's label)
// in the current language. Any thread.
[[nodiscard]] std::string about_text(const std::filesystem::path& data_dir);

// Thread body: shows the About box as an information message.
void show_about_thread(const std::filesystem::path& data_dir,
                       const std::optional<std::string>& search_path = std::nullopt);

// Starts show_about_thread on a new unnamed, detached thread, so the event
// loop never waits for the dialog. Any thread, the main one included.
void start_about_thread(std::filesystem::path data_dir);

}  // namespace window_policy
