#pragma once
// What the connector's JSON and TOML halves share: the error of a
// configuration text, its line end, and the state of Tovra's entry in it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/result.hpp"  // TRY works on ConfigResult too

namespace mcp_install {

struct ConfigError {
    std::string message;
    // Only a JSON text that failed to parse can have comments.
    bool has_comments = false;
};

template <class T>
using ConfigResult = std::expected<T, ConfigError>;

[[nodiscard]] inline std::unexpected<ConfigError> config_fail(std::string message) {
    return std::unexpected(ConfigError{.message = std::move(message)});
}

// The text's first line end, "\r\n" or "\n"; "\n" when it has none. Edits
// end the lines they add with it, so a file keeps one kind of line end.
[[nodiscard]] inline std::string_view first_line_end(std::string_view text) {
    const std::size_t line_feed = text.find('\n');
    return line_feed != std::string_view::npos && line_feed > 0 && text[line_feed - 1] == '\r' ? "\r\n" : "\n";
}

enum class EntryState : std::uint8_t { Absent = 0, Current = 1, Stale = 2 };

// The entry's name inside every app's list of MCP servers.
inline constexpr const char* ENTRY_NAME = "tovra";
// The one argument every entry gives the executable.
inline constexpr const char* ENTRY_ARGUMENT = "mcp-stdio";

}  // namespace mcp_install
