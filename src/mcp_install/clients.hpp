#pragma once
// The AI apps Tovra connects to: their keys, names, configuration files and
// whether each is present on this computer. Everything is derived from one
// ClientEnv record, built fresh for each call and never cached.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp_install {

enum class HostOs : std::uint8_t { MacOs = 0, Windows = 1, Linux = 2 };

// The host kind is fixed at build time.
inline constexpr HostOs BUILD_OS = HostOs::Linux;

struct ClientEnv {
    std::filesystem::path home;
    std::vector<std::filesystem::path> path_dirs;  // the program search path
    std::vector<std::filesystem::path> app_dirs;   // macOS only
    std::optional<std::filesystem::path> codex_home;
    std::optional<std::filesystem::path> xdg_config_home;
    std::optional<std::filesystem::path> appdata;       // Windows only
    std::optional<std::filesystem::path> localappdata;  // Windows only
    HostOs os = BUILD_OS;
};

struct AiApp {
    std::string_view key;
    std::string_view display_name;
};

// In the order of status rows, menu items and usage texts. Whether an app's
// file is JSON or TOML is json_flavor's answer (json_config.hpp).
inline constexpr std::array<AiApp, 6> AI_APPS{{
    {"claude_desktop", "Claude Desktop"},
    {"chatgpt", "ChatGPT (Codex mode)"},
    {"cursor", "Cursor"},
    {"claude_code", "Claude Code"},
    {"codex", "Codex"},
    {"opencode", "OpenCode"},
}};

// Looks up one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The discovery record for this process's environment. Any thread.
[[nodiscard]] ClientEnv find_client_locations();

// The same, from the given variables and user-database home folder (tests
// pass their own). Any thread.
[[nodiscard]] ClientEnv client_env_from(const EnvLookup& env, const std::optional<std::filesystem::path>& user_db_home);

// The table's display name, or an empty text for a key not in the table.
[[nodiscard]] std::string client_display_name(std::string_view key);

// Whether the key is one of AI_APPS.
[[nodiscard]] bool is_ai_app(std::string_view key);

[[nodiscard]] std::filesystem::path claude_desktop_config_dir(const ClientEnv& env);
[[nodiscard]] std::filesystem::path opencode_config_dir(const ClientEnv& env);
[[nodiscard]] std::filesystem::path codex_home_dir(const ClientEnv& env);

// The app's configuration file; key must be one of AI_APPS. Only opencode
// looks at the file system (to prefer an existing "opencode.jsonc").
[[nodiscard]] std::filesystem::path config_path(std::string_view key, const ClientEnv& env);

// The first regular file (links followed) named `name` in env.path_dirs.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(const ClientEnv& env, std::string_view name);

// Whether the app is present on this computer. Any thread.
[[nodiscard]] bool is_client_present(std::string_view key, const ClientEnv& env);

// Whether the path can be examined, links followed, whatever it names.
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

}  // namespace mcp_install
