#include "window_policy/dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "runtime/threads.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"
#include "text_table/text_table.hpp"
#include "update_store/version.hpp"

namespace window_policy {
namespace {

// The text reaches the dialog program as one argument, which the system
// refuses above 128 KiB (and nobody reads that much in a box). A longer text
// keeps its first paragraph, which says what happened, and its end, where an
// engine's last output lines say why; stderr keeps the whole text.
constexpr std::size_t DIALOG_HEAD_BYTES = 1024;
constexpr std::size_t DIALOG_TAIL_BYTES = 4096;

std::string dialog_text(std::string_view text) {
    if (text.size() <= DIALOG_HEAD_BYTES + DIALOG_TAIL_BYTES) return std::string(text);
    const std::size_t head_end = runtime::utf8_character_start(text, std::min(text.find("\n\n"), DIALOG_HEAD_BYTES));
    std::size_t tail_start = runtime::utf8_character_start(text, text.size() - DIALOG_TAIL_BYTES);
    // Whole lines read better, when the kept end has a line break to start at.
    if (const std::size_t line_end = text.find('\n', tail_start);
        text[tail_start - 1] != '\n' && line_end != std::string_view::npos && line_end + 1 < text.size()) {
        tail_start = line_end + 1;
    }
    return fmt::format("{}\n\n\u2026\n{}", text.substr(0, head_end), text.substr(tail_start));
}

}  // namespace

runtime::Result<runtime::Child> start_dialog(const DialogCommand& command, runtime::SpawnOptions launch) {
    launch.program = "zenity";
    launch.arguments = command.zenity;
    if (auto zenity = runtime::spawn(launch)) return zenity;
    launch.program = "kdialog";
    launch.arguments = command.kdialog;
    return runtime::spawn(launch);
}

DialogCommand message_command(std::string_view text, MessageKind kind) {
    const bool error = kind == MessageKind::Error;
    const std::string shown = dialog_text(text);
    return {
        .zenity = {error ? "--error" : "--info", "--title", "Tovra", "--no-markup", "--text", shown},
        .kdialog = {"--title", "Tovra", error ? "--error" : "--msgbox", shown},
    };
}

void show_message(std::string_view text, MessageKind kind, const std::optional<std::string>& search_path) {
    runtime::assert_off_main_loop();
    runtime::SpawnOptions launch;
    if (search_path) launch.env_set = {{"PATH", *search_path}};
    // How the dialog ended does not matter: closing it is all the user can do.
    if (auto child = start_dialog(message_command(text, kind), std::move(launch))) (void)child->wait();
}

std::string about_text(const std::filesystem::path& data_dir) {
    using text_table::TextKey;
    const std::string menu = text_table::tr(TextKey::ConnectAiApp);
    const std::string path = runtime::to_lossy_utf8(data_dir.native());
    return text_table::tr(TextKey::AboutText, {{"version", update_store::APP_VERSION}, {"path", path}, {"menu", menu}});
}

void show_about_thread(const std::filesystem::path& data_dir, const std::optional<std::string>& search_path) {
    show_message(about_text(data_dir), MessageKind::Info, search_path);
}

void start_about_thread(std::filesystem::path data_dir) {
    runtime::spawn_detached_thread("", [data_dir = std::move(data_dir)] { show_about_thread(data_dir); });
}

}  // namespace window_policy
