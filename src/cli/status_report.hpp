#pragma once
// How the AI app status rows are printed by mcp-status and mcp-install --status.

#include <span>
#include <string>

#include "mcp_install/installer.hpp"

namespace cli {

// One text line, line feed included: key and name padded to 15, the label,
// then ": detail" when there is one.
[[nodiscard]] std::string status_line(const mcp_install::StatusRow& row);

// The rows as one compact JSON array, line feed included.
[[nodiscard]] std::string status_json(std::span<const mcp_install::StatusRow> rows);

}  // namespace cli
