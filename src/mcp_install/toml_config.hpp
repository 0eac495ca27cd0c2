#pragma once
// Tovra's entry in Codex's config.toml: the table `mcp_servers.tovra` with
// `command`, `args` and `env_vars`. Edits change only the bytes of that
// table; every other byte of the text (comments, line ends, other tables)
// stays as it was.

#include <toml++/toml.h>

#include <array>
#include <string>
#include <string_view>

#include "mcp_install/config_text.hpp"

namespace mcp_install {

// Codex hands its MCP servers only a few variables of its own (HOME, PATH
// and the like). The bridge needs the display for its render service and
// for the engine it starts, and the data-folder variables to reach the
// window's engine; the entry's `env_vars` names them for Codex to pass on.
inline constexpr auto FORWARDED_VARIABLES = std::to_array<const char*>({
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "XDG_DATA_HOME",
    "TOVRA_HOME",
});

// A TOML text together with what it means. The text is the document: edits
// are made to it, and the tree only answers questions.
struct TomlDocument {
    std::string text;
    toml::table tree;
};

// The error is the first line of the parser's report, with its position.
[[nodiscard]] ConfigResult<TomlDocument> parse_toml_config(std::string_view text);

// Current when `command` and `args` start this executable; `env_vars` plays
// no part.
[[nodiscard]] ConfigResult<EntryState> toml_entry_state(std::string_view text, const std::string& executable);

// The text with `command` and `args` of `mcp_servers.tovra` set unless they
// are current, and every forwarded variable named in its `env_vars` (the
// user's names kept, none twice); the text itself when nothing is missing.
[[nodiscard]] ConfigResult<std::string> upsert_toml_entry(std::string_view text, const std::string& executable);

// The text without `mcp_servers.tovra`, whatever it holds; the text itself
// when there is no such entry.
[[nodiscard]] ConfigResult<std::string> remove_toml_entry(std::string_view text);

}  // namespace mcp_install
