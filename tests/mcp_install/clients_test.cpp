/*
 * Tests how the installer finds the AI apps on a machine. client_env_from builds a ClientEnv from
 * an environment lookup and an optional home from the user database. config_path, find_on_path and
 * is_client_present then read that ClientEnv and the file system. env_of feeds a map in place of
 * the real environment, and env_in builds a ClientEnv with only a home, so tests can point
 * everything at a temp folder.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mcp_install/clients.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mcp_install::ClientEnv;
using test_support::TempDir;
using test_support::write_file;

using Vars = std::map<std::string, std::string>;

// Looks names up in vars, where a missing key reads as unset; user_db_home is passed on as the
// user database's home.
ClientEnv env_of(const Vars& vars, const std::optional<fs::path>& user_db_home = std::nullopt) {
    return mcp_install::client_env_from(
        [&vars](const char* name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        user_db_home);
}

// A ClientEnv with only home set and every other field left at its default.
ClientEnv env_in(const fs::path& home) {
    ClientEnv env;
    env.home = home;
    return env;
}

// The working folder is process-wide; tests in this program run one at a time.
class WorkingDirScope {
public:
    // Switches the process's working folder for the scope's life and restores it in the
    // destructor, even when an assertion ends the test early.
    explicit WorkingDirScope(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirScope() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

struct HomeCase {
    const char* name;
    Vars vars;
    std::optional<fs::path> user_db_home;
    fs::path home;
};

TEST(ClientEnvFrom, TakesHomeFromTheFirstSourceThatHasOne) {
    // HOME wins when it is not empty, then USERPROFILE, then the user database's entry, and an
    // empty value at any stage is skipped. With none left, home is the root folder.
    const HomeCase cases[] = {
        {"HOME", {{"HOME", "/h"}, {"USERPROFILE", "/p"}}, "/db", "/h"},
        {"empty HOME falls to USERPROFILE", {{"HOME", ""}, {"USERPROFILE", "/p"}}, "/db", "/p"},
        {"then the user database", {{"HOME", ""}}, "/db", "/db"},
        {"an empty database entry counts as none", {}, fs::path(), "/"},
        {"else the root folder", {}, std::nullopt, "/"},
    };
    for (const HomeCase& c : cases) EXPECT_EQ(env_of(c.vars, c.user_db_home).home, c.home) << c.name;
    // With that root home, the app's folder lands directly under /.
    EXPECT_EQ(mcp_install::config_path("cursor", env_of({})), fs::path("/.cursor/mcp.json"));
}

TEST(ClientEnvFrom, AppendsTheExtraProgramFoldersThatAreNotOnThePath) {
    // PATH entries stay as written, including the empty one between the two colons and the
    // trailing slash. Extras are added only when not already present, so /usr/local/bin/ counts as
    // /usr/local/bin.
    const ClientEnv env = env_of({{"HOME", "/h"}, {"PATH", "/bin::/usr/local/bin/"}});
    const std::vector<fs::path> expected{
        "/bin", "", "/usr/local/bin/", "/h/.local/bin", "/opt/homebrew/bin", "/h/.claude/local", "/h/.opencode/bin"};
    EXPECT_EQ(env.path_dirs, expected);
    // Without PATH all five extras come in their own order, with /usr/local/bin second.
    const std::vector<fs::path> extras_only{"/h/.local/bin", "/usr/local/bin", "/opt/homebrew/bin", "/h/.claude/local",
                                            "/h/.opencode/bin"};
    EXPECT_EQ(env_of({{"HOME", "/h"}}).path_dirs, extras_only);
    // Entries are compared after normalising, so //h//.local/bin/./ matches the home's .local/bin,
    // and the list holds two entries from PATH plus three new extras.
    EXPECT_EQ(env_of({{"HOME", "/h"}, {"PATH", "//h//.local/bin/./:/opt/homebrew/bin"}}).path_dirs.size(), 5u);
}

TEST(ClientEnvFrom, TreatsEmptyVariablesAsUnset) {
    // Empty XDG_CONFIG_HOME and CODEX_HOME count as unset, so the config folder falls back to
    // .config under HOME.
    const ClientEnv env = env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"CODEX_HOME", ""}});
    EXPECT_FALSE(env.xdg_config_home);
    EXPECT_FALSE(env.codex_home);
    EXPECT_EQ(mcp_install::claude_desktop_config_dir(env), fs::path("/h/.config/Claude"));
    EXPECT_EQ(env.app_dirs, (std::vector<fs::path>{"/Applications", "/h/Applications"}));
    EXPECT_EQ(env.os, mcp_install::HostOs::Linux);
}

TEST(ConfigPath, PlacesEachAppsFile) {
    const ClientEnv env = env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"CODEX_HOME", "/c"}});
    // Keys whose apps follow XDG_CONFIG_HOME or CODEX_HOME use them when set, the rest sit
    // directly under home, and two keys share the file under CODEX_HOME.
    const std::pair<const char*, fs::path> cases[] = {
        {"claude_desktop", "/x/Claude/claude_desktop_config.json"},
        {"chatgpt", "/c/config.toml"},
        {"cursor", "/h/.cursor/mcp.json"},
        {"claude_code", "/h/.claude.json"},
        {"codex", "/c/config.toml"},
        {"opencode", "/x/opencode/opencode.json"},
    };
    for (const auto& [key, path] : cases) EXPECT_EQ(mcp_install::config_path(key, env), path) << key;
    // Without CODEX_HOME that file moves to a dot-folder under home.
    EXPECT_EQ(mcp_install::config_path("codex", env_of({{"HOME", "/h"}})), fs::path("/h/.codex/config.toml"));
}

TEST(ConfigPath, PrefersOpencodeJsoncOnlyWhenItAloneExists) {
    TempDir dir;
    ClientEnv env = env_in(dir.path());
    const fs::path folder = dir / ".config/opencode";
    // With neither file present the .json name is chosen; .jsonc wins only while it is the sole
    // file, and once both exist .json is chosen again.
    EXPECT_EQ(mcp_install::config_path("opencode", env), folder / "opencode.json");
    write_file(folder / "opencode.jsonc", "{}");
    EXPECT_EQ(mcp_install::config_path("opencode", env), folder / "opencode.jsonc");
    write_file(folder / "opencode.json", "{}");
    EXPECT_EQ(mcp_install::config_path("opencode", env), folder / "opencode.json");
}

TEST(FindOnPath, FindsRegularFilesAndLinksToThemOnly) {
    TempDir dir;
    ClientEnv env = env_in(dir.path());
    // a/ holds a folder with the wanted name and missing/ does not exist, so the search passes
    // both and stops at c/, whose link to a regular file counts; d/ comes after it and is not
    // chosen.
    fs::create_directories(dir / "a/claude");
    write_file(dir / "b/target", "");
    fs::create_directories(dir / "c");
    fs::create_symlink(dir / "b/target", dir / "c/claude");
    write_file(dir / "d/claude", "");
    env.path_dirs = {dir / "missing", dir / "a", dir / "c", dir / "d"};
    EXPECT_EQ(mcp_install::find_on_path(env, "claude"), dir / "c/claude");
    env.path_dirs = {dir / "a"};
    // A folder under the wanted name is not a match.
    EXPECT_FALSE(mcp_install::find_on_path(env, "claude"));
}

TEST(FindOnPath, AnEmptyFolderStandsForTheWorkingFolder) {
    TempDir dir;
    write_file(dir / "claude", "");
    const WorkingDirScope scope(dir.path());
    ClientEnv env = env_in(dir / "home");
    // An empty path entry searches the working folder, and the result is the bare relative name.
    env.path_dirs = {fs::path()};
    EXPECT_EQ(mcp_install::find_on_path(env, "claude"), fs::path("claude"));
}

TEST(IsClientPresent, FollowsEachAppsTest) {
    TempDir dir;
    ClientEnv env = env_in(dir / "home");
    env.path_dirs = {dir / "bin"};
    // With an empty home and an empty bin folder, no app in the table is found.
    for (const auto& app : mcp_install::AI_APPS) EXPECT_FALSE(mcp_install::is_client_present(app.key, env)) << app.key;

    fs::create_directories(dir / "home/.config/Claude");
    fs::create_directories(dir / "home/.cursor");
    write_file(dir / "home/.claude.json", "{}");
    fs::create_directories(dir / "home/.codex");
    fs::create_directories(dir / "home/.config/opencode");
    // Creating each app's folder or file under home makes that app present, while the remaining
    // key stays absent, so its test looks elsewhere.
    for (const char* key : {"claude_desktop", "cursor", "claude_code", "codex", "opencode"}) {
        EXPECT_TRUE(mcp_install::is_client_present(key, env)) << key;
    }
    EXPECT_FALSE(mcp_install::is_client_present("chatgpt", env));
}

TEST(IsClientPresent, FindsCommandLineAppsOnThePath) {
    TempDir dir;
    ClientEnv env = env_in(dir / "home");
    env.path_dirs = {dir / "bin"};
    // Empty regular files in bin are enough for find_on_path to count them as commands.
    for (const char* name : {"claude", "codex", "opencode"}) write_file(dir / "bin" / name, "");
    for (const char* key : {"claude_code", "codex", "opencode"}) {
        EXPECT_TRUE(mcp_install::is_client_present(key, env)) << key;
    }
    EXPECT_FALSE(mcp_install::is_client_present("chatgpt", env));
    // Once codex_home is set and the command is gone, presence depends on that folder existing.
    env.codex_home = dir / "codex-home";
    fs::remove(dir / "bin/codex");
    EXPECT_FALSE(mcp_install::is_client_present("codex", env));
    fs::create_directories(dir / "codex-home");
    EXPECT_TRUE(mcp_install::is_client_present("codex", env));
}

TEST(ClientDisplayName, NamesTheTablesAppsOnly) {
    EXPECT_EQ(mcp_install::client_display_name("chatgpt"), "ChatGPT (Codex mode)");
    EXPECT_EQ(mcp_install::client_display_name("claude_code"), "Claude Code");
    // Unknown keys, including a known key in another letter case, give an empty name.
    EXPECT_EQ(mcp_install::client_display_name("Cursor"), "");
    std::vector<std::string> keys;
    // Pins both the keys of AI_APPS and their order.
    for (const auto& app : mcp_install::AI_APPS) keys.emplace_back(app.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"claude_desktop", "chatgpt", "cursor", "claude_code", "codex", "opencode"}));
}

}  // namespace
