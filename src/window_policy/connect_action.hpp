#pragma once
// The window's "Connect an AI app" action: the installer, then a dialog.

#include <optional>
#include <string>
#include <string_view>

#include "mcp_install/clients.hpp"

namespace window_policy {

// Thread body started by the menu action for one AI app key; blocks until
// the user closes the dialog. Worker thread only.
void connect_ai_app_thread(const std::string& key);

// The same with the discovery record, the executable to register and the
// dialogs' search path given (tests pass their own).
void connect_ai_app(std::string_view key, const mcp_install::ClientEnv& env, const std::string& executable,
                    const std::optional<std::string>& dialog_search_path);

}  // namespace window_policy
