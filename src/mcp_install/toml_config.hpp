#pragma once
// Tovra's entry in Codex's config.toml: the table `mcp_servers.tovra` with
// `command` and `args`. Edits change only the bytes of that table; every
// other byte of the text (comments, line ends, other tables) stays as it was.

#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "mcp_install/config_text.hpp"

namespace mcp_install {

// A TOML text together with what it means. The text is the document: edits
// are made to it, and the tree only answers questions.
struct TomlDocument {
    std::string text;
    toml::table tree;
};

// The error is the first line of the parser's report, with its position.
[[nodiscard]] ConfigResult<TomlDocument> parse_toml_config(std::string_view text);

[[nodiscard]] ConfigResult<EntryState> toml_entry_state(std::string_view text, const std::string& executable);

// The text with `command` and `args` of `mcp_servers.tovra` set; the text
// itself when the entry is already current.
[[nodiscard]] ConfigResult<std::string> upsert_toml_entry(std::string_view text, const std::string& executable);

// The text without `mcp_servers.tovra`, whatever it holds; the text itself
// when there is no such entry.
[[nodiscard]] ConfigResult<std::string> remove_toml_entry(std::string_view text);

}  // namespace mcp_install
