/*
 * Connects one AI app, given by key, to the connector executable. Under a file-wide mutex it
 * checks that the app is present and runs the installer. After the lock is released it shows a
 * dialog for not found, connected or failed, and a failure also goes to stderr.
 * connect_ai_app_thread supplies the real client locations and executable and no dialog search
 * path.
 */
#include "window_policy/connect_action.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "mcp_install/installer.hpp"
#include "text_table/text_table.hpp"
#include "window_policy/dialogs.hpp"

namespace window_policy {
namespace {

using text_table::TextKey;
using text_table::tr;

// Two quick clicks must not interleave their edits of one configuration file.
std::mutex install_mutex;

// A key missing from the status rows still counts as present, so the install is tried; only an
// explicit NotFound status stops it.
bool app_present(std::string_view key, const mcp_install::ClientEnv& env, const std::string& executable) {
    const auto rows = mcp_install::mcp_status_all(env, executable);
    const auto row = std::ranges::find(rows, key, &mcp_install::StatusRow::id);
    return row == rows.end() || row->status != mcp_install::ClientStatus::NotFound;
}

}  // namespace

void connect_ai_app(std::string_view key, const mcp_install::ClientEnv& env, const std::string& executable,
                    const std::optional<std::string>& dialog_search_path) {
    const std::string name = mcp_install::client_display_name(key);
    // Stays empty when the app was not found, which later selects the not-found dialog.
    std::optional<runtime::Result<void>> installed;
    {
        // Only the file work is serialised: a result box may stay open for
        // as long as the user likes.
        std::lock_guard lock(install_mutex);
        if (app_present(key, env, executable))
            installed = mcp_install::mcp_install(env, executable, key, mcp_install::EntryChange::Install);
    }
    if (!installed) {
        show_message(tr(TextKey::AiAppNotFound, {{"name", name}}), MessageKind::Info, dialog_search_path);
        return;
    }
    const runtime::Result<void>& result = *installed;
    if (result) {
        show_message(tr(TextKey::AiAppConnected, {{"name", name}}), MessageKind::Info, dialog_search_path);
        return;
    }
    // The installer's error text goes into the message, which is printed to stderr and shown as an
    // error dialog.
    const std::string text = tr(TextKey::AiAppConnectFailed, {{"name", name}, {"error", result.error()}});
    std::fprintf(stderr, "%s\n", text.c_str());
    show_message(text, MessageKind::Error, dialog_search_path);
}

void connect_ai_app_thread(const std::string& key) {
    connect_ai_app(key, mcp_install::find_client_locations(), mcp_install::connector_executable(), std::nullopt);
}

}  // namespace window_policy
