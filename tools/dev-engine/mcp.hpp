#pragma once
// The engine's MCP endpoint: JSON-RPC 2.0 over one HTTP POST per message.

#include <string>
#include <string_view>

namespace dev_engine {

inline constexpr std::string_view SERVER_NAME = "tovra-dev-engine";
inline constexpr std::string_view DEFAULT_PROTOCOL_VERSION = "2025-03-26";

struct McpAnswer {
    int status = 200;
    std::string body;  // compact JSON, empty for 202
};

// Answers one request body that already passed the token check. Any thread.
[[nodiscard]] McpAnswer answer_mcp(std::string_view body);

}  // namespace dev_engine
