#pragma once
// Tovra's entry in the AI apps' JSON configuration files: the shape of the
// entry per app, where it sits, and the edits, all on text in memory.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_install/config_text.hpp"

namespace mcp_install {

using Json = nlohmann::ordered_json;

enum class JsonFlavor : std::uint8_t { ClaudeDesktop = 0, Cursor = 1, ClaudeCode = 2, OpenCode = 3 };

// OpenCode keeps servers either under "mcp"."servers" or directly under "mcp".
enum class OpenCodeLayout : std::uint8_t { Nested, Flat };

// The flavour of an app whose file is JSON; nothing means the file is TOML
// (codex, chatgpt) or the key is unknown.
[[nodiscard]] std::optional<JsonFlavor> json_flavor(std::string_view key);

// The keys from the top-level object down to the entry, its name last.
[[nodiscard]] std::vector<std::string> entry_key_path(JsonFlavor flavor, OpenCodeLayout layout);

// The entry that makes the app start `executable mcp-stdio`.
[[nodiscard]] Json entry_value(JsonFlavor flavor, OpenCodeLayout layout, const std::string& executable);

// The top-level object, member order as in the text. A leading byte-order
// mark is dropped; an empty or all-white-space text is an empty object.
[[nodiscard]] ConfigResult<Json> parse_json_config(std::string_view text);

// Whether the text has a "//" or "/*" outside strings.
[[nodiscard]] bool has_comment_markers(std::string_view text);

// The existing entry in the document, or nullptr.
[[nodiscard]] const Json* find_entry(JsonFlavor flavor, const Json& document);

// Whether the entry starts this executable with the right arguments.
[[nodiscard]] bool entry_matches(JsonFlavor flavor, const Json& entry, const std::string& executable);

[[nodiscard]] EntryState json_entry_state(JsonFlavor flavor, const Json& document, const std::string& executable);

// The text (whose document is `document`) with the entry installed. An
// entry that is already current gives back `text` itself; otherwise only
// the entry's value, or the members added to hold it, change: every other
// byte stays. An empty text becomes the pretty form of the new document.
[[nodiscard]] ConfigResult<std::string> install_json_entry(std::string_view text, const Json& document,
                                                           JsonFlavor flavor, const std::string& executable);

// The text without an entry that is an object (every copy of its name);
// every other byte stays. A blank text (a missing file) becomes the empty
// object's pretty form, as a new file is written whole.
[[nodiscard]] ConfigResult<std::string> remove_json_entry(std::string_view text, const Json& document,
                                                          JsonFlavor flavor);

// A document holding only the entry, for pasting by hand. For OpenCode the
// existing text decides the layout.
[[nodiscard]] std::string json_snippet(JsonFlavor flavor, std::string_view existing_text,
                                       const std::string& executable);

// Two-space indentation, one member per line, and a final newline.
[[nodiscard]] std::string to_pretty_json(const Json& value);

}  // namespace mcp_install
