/*
 * Renders mcp_install status rows in two forms: padded text lines for people and a compact JSON
 * array for programs, each with its own wording of the status. JSON rows keep a fixed key order
 * through ordered_json, add "snippet" only when the row has one, and add a machine-readable code
 * for errors.
 */
#include "cli/status_report.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace cli {
namespace {

using mcp_install::ClientStatus;

std::string_view label(ClientStatus status) {
    switch (status) {
    case ClientStatus::NotFound: return "not found";
    case ClientStatus::Ready: return "ready to connect";
    case ClientStatus::Added: return "connected";
    case ClientStatus::Stale: return "connected to another Tovra (run mcp-install to repair)";
    case ClientStatus::Error: return "error";
    }
    // Reached only for a value outside the listed enumerators; each named one returns inside the
    // switch.
    return "";
}

std::string_view json_status(ClientStatus status) {
    switch (status) {
    case ClientStatus::NotFound: return "absent";
    case ClientStatus::Ready: return "ready";
    case ClientStatus::Added: return "added";
    case ClientStatus::Stale: return "stale";
    case ClientStatus::Error: return "error";
    }
    return "";
}

nlohmann::ordered_json row_json(const mcp_install::StatusRow& row) {
    nlohmann::ordered_json object = {
        // clang-format off
        {"id", row.id},
        {"name", row.name},
        {"status", json_status(row.status)},
        {"detail", row.detail},
        {"file", row.file},
        // clang-format on
    };
    if (row.snippet) object["snippet"] = *row.snippet;
    if (row.status == ClientStatus::Error) {
        // The code is chosen by finding this exact phrase in the detail text, so it depends on
        // that wording.
        const bool has_comments = row.detail.find("(it has comments)") != std::string::npos;
        object["code"] = has_comments ? "config_has_comments" : "config_unreadable";
    }
    return object;
}

}  // namespace

std::string status_line(const mcp_install::StatusRow& row) {
    // Padding does not cut: an id or name longer than 15 characters pushes the label right.
    std::string line = fmt::format("{:<15} {:<15} {}", row.id, row.name, label(row.status));
    if (!row.detail.empty()) line += ": " + row.detail;
    return line + "\n";
}

std::string status_json(std::span<const mcp_install::StatusRow> rows) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& row : rows) array.push_back(row_json(row));
    // dump() with no indent gives the compact one-line form.
    return array.dump() + "\n";
}

}  // namespace cli
