#pragma once
// Command-line dispatch: the first argument alone picks one mode.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

enum class Mode {
    Gui,              // no argument
    GuiWithArgument,  // "-..." or a "tovra://" link
    Version,
    OtaHealth,
    McpStdio,
    McpStatus,
    McpInstall,
    Unknown,
};

inline constexpr std::string_view USAGE =
    "usage: tovra mcp-install <claude_desktop|chatgpt|cursor|claude_code|codex|opencode> [--remove]";
inline constexpr std::string_view STATUS_USAGE = "usage: tovra mcp-install --status --json";

[[nodiscard]] Mode classify_first_argument(std::optional<std::string_view> first);

// The whole stderr text for an unknown first word.
[[nodiscard]] std::string unknown_command_text(std::string_view word);

// Every argument must be UTF-8 text. Nothing when they are; otherwise the
// whole stderr text, which names the first word as an unknown command when
// it is the one at fault, else the place of the first argument that is not.
[[nodiscard]] std::optional<std::string> non_text_argument_text(std::span<const std::string> args);

struct StatusRequest {};
struct InstallRequest {
    std::string app_key;  // canonical, with underscores
    bool remove = false;
};
struct UsageError {
    std::string text;  // the whole stderr text, final line feed included
};
using McpInstallCommand = std::variant<StatusRequest, InstallRequest, UsageError>;

// Reads the words after "mcp-install".
[[nodiscard]] McpInstallCommand parse_mcp_install(std::span<const std::string> params);

}  // namespace cli
