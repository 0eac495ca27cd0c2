/*
 * Builds a ClientEnv record from environment variables and then answers every per-app question
 * (configuration file paths, presence) from that record alone. The home folder falls back from
 * HOME to USERPROFILE to the user-database home and finally to "/". The search path is PATH split
 * on colons, with fixed extra folders appended unless an equal folder is already listed. The
 * presence checks mostly stat paths derived from the record, and switches on env.os decide which
 * locations count for each host kind.
 */
#include "mcp_install/clients.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "config/data_dir.hpp"

namespace mcp_install {

namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset, so HOME="" falls through to USERPROFILE.
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
    std::optional<std::string> value = env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Components as a path comparison sees them: repeated and trailing slashes
// and "." in the middle do not count.
std::vector<std::string> components(const fs::path& path) {
    // Example: "/a//b/./c/" gives "/", "a", "b", "c". A "." survives only as the first component
    // of a relative path, so "./x" gives ".", "x".
    const std::string& text = path.native();
    std::vector<std::string> parts;
    if (text.starts_with('/')) parts.emplace_back("/");
    std::size_t start = 0;
    // Using <= visits the segment after the last slash; when no slash remains, end becomes size()
    // and start moves past it, ending the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && (part != "." || (parts.empty() && start == 0))) parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

void append_missing(std::vector<fs::path>& dirs, const fs::path& dir) {
    // Because folders are compared by components, a PATH entry "/usr/local/bin/" keeps the extra
    // "/usr/local/bin" from being added a second time.
    const auto same = [&](const fs::path& existing) { return components(existing) == components(dir); };
    if (std::none_of(dirs.begin(), dirs.end(), same)) dirs.push_back(dir);
}

std::vector<fs::path> search_path(const std::optional<std::string>& path_variable, const fs::path& home) {
    std::vector<fs::path> dirs;
    if (path_variable) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = path_variable->find(':', start);
            // Empty pieces are kept: "a::b" gives "a", "", "b". An empty folder joined with a name
            // yields the bare name, which is looked up relative to the working directory. When
            // colon is npos, substr takes the rest of the text.
            dirs.emplace_back(path_variable->substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    // These are appended after the PATH folders, so PATH order wins in find_on_path.
    for (const fs::path& extra : {home / ".local/bin", fs::path("/usr/local/bin"), fs::path("/opt/homebrew/bin"),
                                  home / ".claude/local", home / ".opencode/bin"}) {
        append_missing(dirs, extra);
    }
    return dirs;
}

bool names_regular_file(const fs::path& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts as one.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

fs::path config_home(const ClientEnv& env) { return env.xdg_config_home.value_or(env.home / ".config"); }

bool app_bundle_present(const ClientEnv& env, std::string_view bundle) {
    return std::any_of(env.app_dirs.begin(), env.app_dirs.end(),
                       [&](const fs::path& dir) { return path_exists(dir / bundle); });
}

bool windows_chatgpt_present(const ClientEnv& env) {
    if (!env.localappdata) return false;
    if (path_exists(*env.localappdata / "Programs/ChatGPT")) return true;
    std::error_code error;
    // A missing or unreadable Packages folder sets error, which ends the loop and yields false.
    for (fs::directory_iterator it(*env.localappdata / "Packages", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().native().starts_with("OpenAI.ChatGPT")) return true;
    }
    return false;
}

bool claude_desktop_present(const ClientEnv& env) {
    switch (env.os) {
    case HostOs::MacOs: return app_bundle_present(env, "Claude.app") || path_exists(claude_desktop_config_dir(env));
    case HostOs::Windows:
        return (env.localappdata && path_exists(*env.localappdata / "AnthropicClaude")) ||
               path_exists(claude_desktop_config_dir(env));
    // Linux breaks out to the shared fallback below, which checks only the configuration folder.
    case HostOs::Linux: break;
    }
    return path_exists(claude_desktop_config_dir(env));
}

bool chatgpt_present(const ClientEnv& env) {
    switch (env.os) {
    case HostOs::MacOs: return app_bundle_present(env, "ChatGPT.app");
    case HostOs::Windows: return windows_chatgpt_present(env);
    case HostOs::Linux: break;
    }
    return false;
}

bool cursor_present(const ClientEnv& env) {
    if (path_exists(env.home / ".cursor")) return true;
    switch (env.os) {
    case HostOs::MacOs: return app_bundle_present(env, "Cursor.app");
    case HostOs::Windows: return env.localappdata && path_exists(*env.localappdata / "Programs/cursor");
    case HostOs::Linux: break;
    }
    return false;
}

}  // namespace

ClientEnv find_client_locations() {
    const EnvLookup process_env = [](const char* name) -> std::optional<std::string> {
        // The variable is read at call time, so each call reflects the current environment.
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    return client_env_from(process_env, config::user_database_home());
}

ClientEnv client_env_from(const EnvLookup& env, const std::optional<fs::path>& user_db_home) {
    ClientEnv result;
    if (auto home = non_empty(env, "HOME")) {
        result.home = *home;
    } else if (auto profile = non_empty(env, "USERPROFILE")) {
        result.home = *profile;
    } else if (user_db_home && !user_db_home->empty()) {
        result.home = *user_db_home;
    } else {
        // The last resort keeps every derived path absolute.
        result.home = "/";
    }
    // PATH is read without non_empty, so an empty PATH becomes one empty folder.
    result.path_dirs = search_path(env("PATH"), result.home);
    result.app_dirs = {"/Applications", result.home / "Applications"};
    result.codex_home = non_empty(env, "CODEX_HOME");
    result.xdg_config_home = non_empty(env, "XDG_CONFIG_HOME");
    result.appdata = non_empty(env, "APPDATA");
    result.localappdata = non_empty(env, "LOCALAPPDATA");
    return result;
}

std::string client_display_name(std::string_view key) {
    for (const AiApp& app : AI_APPS) {
        if (app.key == key) return std::string(app.display_name);
    }
    return {};
}

bool is_ai_app(std::string_view key) {
    return std::any_of(AI_APPS.begin(), AI_APPS.end(), [&](const AiApp& app) { return app.key == key; });
}

fs::path claude_desktop_config_dir(const ClientEnv& env) {
    switch (env.os) {
    case HostOs::MacOs: return env.home / "Library/Application Support/Claude";
    case HostOs::Windows: return env.appdata.value_or(env.home / "AppData/Roaming") / "Claude";
    case HostOs::Linux: break;
    }
    return config_home(env) / "Claude";
}

fs::path opencode_config_dir(const ClientEnv& env) { return config_home(env) / "opencode"; }

fs::path codex_home_dir(const ClientEnv& env) { return env.codex_home.value_or(env.home / ".codex"); }

// Any key not matched below falls through to the Codex file.
fs::path config_path(std::string_view key, const ClientEnv& env) {
    if (key == "claude_desktop") return claude_desktop_config_dir(env) / "claude_desktop_config.json";
    if (key == "cursor") return env.home / ".cursor" / "mcp.json";
    if (key == "claude_code") return env.home / ".claude.json";
    if (key == "opencode") {
        const fs::path json = opencode_config_dir(env) / "opencode.json";
        const fs::path jsonc = opencode_config_dir(env) / "opencode.jsonc";
        // "opencode.jsonc" is chosen only when "opencode.json" is missing and the jsonc file
        // exists; when neither exists, the json path is returned.
        return !path_exists(json) && path_exists(jsonc) ? jsonc : json;
    }
    return codex_home_dir(env) / "config.toml";
}

std::optional<fs::path> find_on_path(const ClientEnv& env, std::string_view name) {
    std::vector<std::string> names;
    // Within each folder, ".exe" is tried before ".cmd", and folders are searched in order.
    if (env.os == HostOs::Windows) {
        names = {std::string(name) + ".exe", std::string(name) + ".cmd"};
    } else {
        names = {std::string(name)};
    }
    for (const fs::path& dir : env.path_dirs) {
        for (const std::string& candidate_name : names) {
            fs::path candidate = dir / candidate_name;
            if (names_regular_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

bool is_client_present(std::string_view key, const ClientEnv& env) {
    if (key == "claude_desktop") return claude_desktop_present(env);
    if (key == "chatgpt") return chatgpt_present(env);
    if (key == "cursor") return cursor_present(env);
    // Either the program on the search path or the configuration file at home is enough.
    if (key == "claude_code") return find_on_path(env, "claude") || path_exists(env.home / ".claude.json");
    if (key == "codex") return find_on_path(env, "codex") || path_exists(codex_home_dir(env));
    if (key == "opencode") return find_on_path(env, "opencode") || path_exists(opencode_config_dir(env));
    return false;
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    // Any stat failure, including a denied permission, counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace mcp_install
