/*
 * Checks the two ways install status is written out: one padded human-readable line per row, and
 * one compact JSON array of all rows. CASES pairs each StatusRow with both expected forms, so the
 * line test and the JSON test share the same rows, and the JSON test joins the expected objects in
 * order to build the expected array.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/status_report.hpp"

namespace {

using mcp_install::ClientStatus;
using mcp_install::StatusRow;

struct ReportCase {
    StatusRow row;
    std::string line;
    std::string json;
};

// The file member is /h/ followed by the id, so each expected JSON object can predict it.
StatusRow row(const char* id, const char* name, ClientStatus status, std::string detail = {},
              std::optional<std::string> snippet = std::nullopt) {
    return StatusRow{.id = id,
                     .name = name,
                     .detail = std::move(detail),
                     .file = std::string("/h/") + id,
                     .snippet = std::move(snippet),
                     .status = status};
}

const std::string COMMENTS = "Can't edit mcp.json safely (it has comments). Copy the entry and paste it in.";

// Ids and names are padded to 16 columns, and a longer name is followed by a single space:
// "chatgpt" is 7 characters plus 9 spaces, while the 20-character name gets one. NotFound, Ready,
// Added and Stale become absent, ready, added and stale in JSON. Only Error rows add snippet and
// code members, and the code differs between the comments detail and the unreadable one.
const ReportCase CASES[] = {
    {row("chatgpt", "ChatGPT (Codex mode)", ClientStatus::NotFound), "chatgpt         ChatGPT (Codex mode) not found\n",
     R"j({"id":"chatgpt","name":"ChatGPT (Codex mode)","status":"absent","detail":"","file":"/h/chatgpt"})j"},
    {row("claude_desktop", "Claude Desktop", ClientStatus::Ready), "claude_desktop  Claude Desktop  ready to connect\n",
     R"j({"id":"claude_desktop","name":"Claude Desktop","status":"ready","detail":"","file":"/h/claude_desktop"})j"},
    {row("codex", "Codex", ClientStatus::Added), "codex           Codex           connected\n",
     R"j({"id":"codex","name":"Codex","status":"added","detail":"","file":"/h/codex"})j"},
    {row("claude_code", "Claude Code", ClientStatus::Stale),
     "claude_code     Claude Code     connected to another Tovra (run mcp-install to repair)\n",
     R"j({"id":"claude_code","name":"Claude Code","status":"stale","detail":"","file":"/h/claude_code"})j"},
    {row("cursor", "Cursor", ClientStatus::Error, COMMENTS, "{}\n"),
     "cursor          Cursor          error: " + COMMENTS + "\n",
     R"j({"id":"cursor","name":"Cursor","status":"error","detail":")j" + COMMENTS +
         R"j(","file":"/h/cursor","snippet":"{}\n","code":"config_has_comments"})j"},
    {row("opencode", "OpenCode", ClientStatus::Error, "Can't read opencode.json: Is a directory", "{}\n"),
     "opencode        OpenCode        error: Can't read opencode.json: Is a directory\n",
     R"j({"id":"opencode","name":"OpenCode","status":"error","detail":"Can't read opencode.json: Is a directory",)j"
     R"j("file":"/h/opencode","snippet":"{}\n","code":"config_unreadable"})j"},
};

TEST(StatusReport, WritesEachStatusAsItsPaddedLine) {
    for (const ReportCase& c : CASES) EXPECT_EQ(cli::status_line(c.row), c.line) << c.row.id;
}

TEST(StatusReport, WritesTheRowsAsOneCompactJsonArrayWithMembersInOrder) {
    std::vector<StatusRow> rows;
    std::string expected = "[";
    for (const ReportCase& c : CASES) {
        rows.push_back(c.row);
        // A comma comes before every object except the first.
        expected += (rows.size() > 1 ? "," : "") + c.json;
    }
    EXPECT_EQ(cli::status_json(rows), expected + "]\n");
    // An empty list still gives the brackets and the newline.
    EXPECT_EQ(cli::status_json({}), "[]\n");
}

}  // namespace
