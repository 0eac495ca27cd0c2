#pragma once
// Connecting Tovra to an AI app (or disconnecting it) by editing the app's
// configuration file, and the status of every app. Files are never edited
// in place: the old file is copied aside once, and the new text replaces it
// through a temporary file and a rename.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_install/clients.hpp"
#include "mcp_install/config_text.hpp"
#include "runtime/result.hpp"

namespace mcp_install {

enum class ClientStatus : std::uint8_t {
    NotFound = 0,  // the app is not present on this computer
    Ready = 1,     // present, no entry
    Added = 2,     // present, entry current
    Stale = 3,     // present, entry points elsewhere or has the wrong arguments
    Error = 4,     // present, configuration file unreadable or unusable
};

struct StatusRow {
    std::string id;
    std::string name;
    std::string detail;                  // the error text of Error rows, empty otherwise
    std::string file;                    // the configuration file's path
    std::optional<std::string> snippet;  // Error rows: what to paste in by hand
    ClientStatus status = ClientStatus::NotFound;
};

enum class EntryChange : std::uint8_t { Install, Remove };

// How long Claude Code's command line may take for one install or removal,
// both of its calls together. A `claude` that waits for a login or the
// network is stopped then, and the file is edited as when it fails.
inline constexpr std::chrono::milliseconds CLAUDE_COMMAND_LIMIT{std::chrono::seconds(20)};

// Writes (or removes) Tovra's entry in one app's configuration; success also
// when nothing had to change. For Claude Code its own `claude` command line
// is tried first, for at most `claude_limit` (only tests pass another).
// The error is the user's text ("Can't write mcp.json: ..."). Any thread;
// blocks while `claude` runs.
[[nodiscard]] runtime::Result<void> mcp_install(const ClientEnv& env, const std::string& executable,
                                                std::string_view key, EntryChange change,
                                                std::chrono::milliseconds claude_limit = CLAUDE_COMMAND_LIMIT);

// One row per app of AI_APPS, in its order. Never fails: problems are in the
// rows. Any thread.
[[nodiscard]] std::vector<StatusRow> mcp_status_all(const ClientEnv& env, const std::string& executable);

// The user's text for a configuration that cannot be used, naming the file
// by its last path component.
[[nodiscard]] std::string config_error_message(const std::filesystem::path& path, const ConfigError& error);

// Runs the program with stdin on /dev/null and its output captured; success
// when it exits with status 0. Otherwise the error is its stderr (stdout
// when stderr is empty), trimmed, or why it could not start. A program that
// has not ended by the deadline is killed, which is an error too. Blocks the
// calling thread until the program ends or is killed.
[[nodiscard]] runtime::Result<void> run_command(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                std::chrono::steady_clock::time_point deadline);

// The executable an entry should start. Inside an AppImage the running path
// is a temporary mount that is gone after this run, so APPIMAGE wins when it
// names a regular file. `appimage` is the variable's value (null when unset);
// `running` is the running executable, nothing when unknown (then the empty
// text). Any thread.
[[nodiscard]] std::string entry_executable(const char* appimage, const std::optional<std::filesystem::path>& running);

// entry_executable for this process: its APPIMAGE and its own path. Any thread.
[[nodiscard]] std::string connector_executable();

}  // namespace mcp_install
