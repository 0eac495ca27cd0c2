#pragma once
// What the connector's JSON and TOML halves share: the error of a
// configuration text and the state of Tovra's entry in it.

#include <cstdint>
#include <expected>
#include <string>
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

enum class EntryState : std::uint8_t { Absent = 0, Current = 1, Stale = 2 };

// The entry's name inside every app's list of MCP servers.
inline constexpr const char* ENTRY_NAME = "tovra";
// The one argument every entry gives the executable.
inline constexpr const char* ENTRY_ARGUMENT = "mcp-stdio";

}  // namespace mcp_install
