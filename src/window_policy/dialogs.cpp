#include "window_policy/dialogs.hpp"

#include <utility>

#include "ota/version.hpp"
#include "runtime/threads.hpp"
#include "runtime/unicode.hpp"
#include "text_table/text_table.hpp"

namespace window_policy {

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
    return {
        .zenity = {error ? "--error" : "--info", "--title", "Tovra", "--no-markup", "--text", std::string(text)},
        .kdialog = {"--title", "Tovra", error ? "--error" : "--msgbox", std::string(text)},
    };
}

void show_message(std::string_view text, MessageKind kind, const std::optional<std::string>& search_path) {
    runtime::SpawnOptions launch;
    if (search_path) launch.env_set = {{"PATH", *search_path}};
    // How the dialog ended does not matter: closing it is all the user can do.
    if (auto child = start_dialog(message_command(text, kind), std::move(launch))) (void)child->wait();
}

std::string about_text(const std::filesystem::path& data_dir) {
    using text_table::TextKey;
    const std::string menu = text_table::tr(TextKey::ConnectAiApp);
    const std::string path = runtime::to_lossy_utf8(data_dir.native());
    return text_table::tr(TextKey::AboutText,
                          {{"version", ota::APP_VERSION}, {"path", path}, {"menu", menu}});
}

void show_about_thread(const std::filesystem::path& data_dir, const std::optional<std::string>& search_path) {
    show_message(about_text(data_dir), MessageKind::Info, search_path);
}

void start_about_thread(std::filesystem::path data_dir) {
    runtime::spawn_detached_thread("", [data_dir = std::move(data_dir)] { show_about_thread(data_dir); });
}

}  // namespace window_policy
