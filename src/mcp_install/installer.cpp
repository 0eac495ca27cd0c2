/*
 * Connects or disconnects Tovra for one AI app, and reports every app's status. mcp_install first
 * tries Claude Code's own `claude` command line when the key is claude_code. When that is not
 * found, fails or runs out of time, it reads the app's file, lets the JSON or TOML helpers (chosen
 * by json_flavor) compute the new text, and writes only when the text changed. mcp_status_all
 * builds one row per app from the same reading and classifying steps. run_command spawns a program
 * with piped output, drains both pipes until they close or the deadline passes, then polls for its
 * exit, killing and reaping it on timeout.
 */
#include "mcp_install/installer.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <thread>

#include "mcp_install/config_file.hpp"
#include "mcp_install/json_config.hpp"
#include "mcp_install/toml_config.hpp"
#include "runtime/process.hpp"
#include "runtime/spawn.hpp"
#include "runtime/unicode.hpp"

namespace mcp_install {

namespace {

namespace fs = std::filesystem;

// Only the last path component, so messages read "Can't write mcp.json: ..." rather than the full
// path.
std::string file_name_text(const fs::path& path) { return runtime::to_lossy_utf8(path.filename().native()); }

using Clock = std::chrono::steady_clock;

// Only a short error text is wanted from a command; the rest of a chatty
// program's output is read and dropped.
constexpr std::size_t MAX_CAPTURED = 64 * 1024;
// How often wait_until asks whether the child has ended.
constexpr std::chrono::milliseconds EXIT_POLL{25};

// Rounds up, so 1.2 ms left gives 2 and not 1; only a passed deadline gives 0, which read_both
// treats as time up. The clamp fits the int that poll takes.
int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

// Both pipes are read together, so a child that fills one while this side
// waits on the other cannot stall. False when the deadline came first.
bool read_both(runtime::Fd out, runtime::Fd err, Clock::time_point deadline, std::string (&texts)[2]) {
    // Lets one index i address the same pipe in fds, polled and texts.
    runtime::Fd* fds[2] = {&out, &err};
    char buffer[4096];
    // A pipe is reset once it reaches end of file or a read error; the loop ends when both are.
    while (out || err) {
        const int timeout = milliseconds_left(deadline);
        if (timeout == 0) return false;
        pollfd polled[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        // A poll error other than EINTR leaves the loop and returns true, as if both pipes had
        // ended.
        if (::poll(polled, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // revents also carries hang-up and error flags, so a closed pipe is still read once
            // and its read of 0 closes it here.
            if (!*fds[i] || polled[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i]->get(), buffer, sizeof buffer);
            if (got > 0) {
                // Appending at most room keeps each text within MAX_CAPTURED; once full, room is 0
                // and further output is still read, so the child never blocks, but dropped.
                const std::size_t room = MAX_CAPTURED - texts[i].size();
                texts[i].append(buffer, std::min(static_cast<std::size_t>(got), room));
            } else if (got == 0 || errno != EINTR) {
                fds[i]->reset();
            }
        }
    }
    return true;
}

// The child's status once it has ended; nothing when the deadline came first.
runtime::Result<std::optional<runtime::ExitStatus>> wait_until(runtime::Child& child, Clock::time_point deadline) {
    for (;;) {
        const std::optional<runtime::ExitStatus> status = TRY(child.try_wait());
        // Returns nothing when the deadline has passed without an exit, which run_command reads as
        // a timeout.
        if (status || Clock::now() >= deadline) return status;
        // sleep_for resumes after a signal, for the remaining time.
        std::this_thread::sleep_for(std::min<Clock::duration>(EXIT_POLL, deadline - Clock::now()));
    }
}

// Claude Code's own command line records the entry where Claude Code wants
// it; only its exit status counts.
bool claude_command_done(const fs::path& claude, const std::string& executable, EntryChange change,
                         std::chrono::milliseconds limit) {
    // One deadline covers both calls, so the add gets only what the removal left.
    const Clock::time_point deadline = Clock::now() + limit;
    const std::vector<std::string> remove{"mcp", "remove", "--scope", "user", ENTRY_NAME};
    // For a removal, a failed `claude mcp remove` falls back to editing the file.
    if (change == EntryChange::Remove) return run_command(claude, remove, deadline).has_value();
    (void)run_command(claude, remove, deadline);
    // A removal that used up the time means `claude` hangs; the add would too.
    if (Clock::now() >= deadline) return false;
    // On install the removal's outcome is ignored; only the add's exit status decides.
    const std::vector<std::string> add{"mcp", "add", "--scope", "user", ENTRY_NAME, "--", executable, ENTRY_ARGUMENT};
    return run_command(claude, add, deadline).has_value();
}

// A parse failure comes back with has_comments set when the text has comment markers.
ConfigResult<std::string> changed_json_text(JsonFlavor flavor, const std::string& old_text,
                                            const std::string& executable, EntryChange change) {
    const Json document = TRY(parse_json_config(old_text));
    if (change == EntryChange::Remove) return remove_json_entry(old_text, document, flavor);
    return install_json_entry(old_text, document, flavor, executable);
}

ConfigResult<std::string> changed_text(std::string_view key, const std::string& old_text, const std::string& executable,
                                       EntryChange change) {
    // A key without a JSON flavour is taken as a TOML app; mcp_install has already rejected
    // unknown keys.
    if (const std::optional<JsonFlavor> flavor = json_flavor(key)) {
        return changed_json_text(*flavor, old_text, executable, change);
    }
    if (change == EntryChange::Remove) return remove_toml_entry(old_text);
    return upsert_toml_entry(old_text, executable);
}

ConfigResult<EntryState> entry_state(std::string_view key, const std::string& text, const std::string& executable) {
    if (const std::optional<JsonFlavor> flavor = json_flavor(key)) {
        const Json document = TRY(parse_json_config(text));
        return json_entry_state(*flavor, document, executable);
    }
    return toml_entry_state(text, executable);
}

// For OpenCode the file is read again so the snippet matches its layout; an unreadable file counts
// as empty. A TOML snippet is the entry added to an empty text, or the empty text if that fails.
std::string snippet_for(std::string_view key, const fs::path& path, const std::string& executable) {
    if (const std::optional<JsonFlavor> flavor = json_flavor(key)) {
        return json_snippet(*flavor, read_config(path).value_or(""), executable);
    }
    return upsert_toml_entry("", executable).value_or("");
}

ClientStatus status_of(EntryState state) {
    switch (state) {
    case EntryState::Absent: return ClientStatus::Ready;
    case EntryState::Current: return ClientStatus::Added;
    case EntryState::Stale: return ClientStatus::Stale;
    }
    // Reached only for a value outside the enum's three states.
    return ClientStatus::Error;
}

StatusRow status_row(const ClientEnv& env, const std::string& executable, const AiApp& app) {
    const fs::path path = config_path(app.key, env);
    StatusRow row{.id = std::string(app.key),
                  .name = std::string(app.display_name),
                  .detail = {},
                  .file = runtime::to_lossy_utf8(path.native()),
                  .snippet = std::nullopt,
                  .status = ClientStatus::NotFound};
    // An app that is not present stays NotFound, with no detail or snippet.
    if (!is_client_present(app.key, env)) return row;
    const runtime::Result<std::string> text = read_config(path);
    if (!text) {
        row.status = ClientStatus::Error;
        row.detail = fmt::format("Can't read {}: {}", file_name_text(path), text.error());
    } else if (const ConfigResult<EntryState> state = entry_state(app.key, *text, executable); !state) {
        row.status = ClientStatus::Error;
        row.detail = config_error_message(path, state.error());
    } else {
        row.status = status_of(*state);
    }
    // Only Error rows get a snippet, as the user must paste the entry in by hand.
    if (row.status == ClientStatus::Error) row.snippet = snippet_for(app.key, path, executable);
    return row;
}

}  // namespace

runtime::Result<void> mcp_install(const ClientEnv& env, const std::string& executable, std::string_view key,
                                  EntryChange change, std::chrono::milliseconds claude_limit) {
    if (!is_ai_app(key)) return runtime::fail(fmt::format("unknown AI app `{}`", key));
    // A missing `claude`, or one that fails or runs out of time, falls through to editing the
    // file.
    if (key == "claude_code") {
        const std::optional<fs::path> claude = find_on_path(env, "claude");
        if (claude && claude_command_done(*claude, executable, change, claude_limit)) return {};
    }
    const fs::path path = config_path(key, env);
    const runtime::Result<std::string> old_text = read_config(path);
    if (!old_text) return runtime::fail(fmt::format("Can't read {}: {}", file_name_text(path), old_text.error()));
    const ConfigResult<std::string> new_text = changed_text(key, *old_text, executable, change);
    if (!new_text) return runtime::fail(config_error_message(path, new_text.error()));
    // Nothing is written when the text is unchanged, so neither the backup nor a temporary file is
    // created.
    if (*new_text == *old_text) return {};
    if (runtime::Result<void> written = write_config(path, *old_text, *new_text); !written) {
        return runtime::fail(fmt::format("Can't write {}: {}", file_name_text(path), written.error()));
    }
    return {};
}

std::vector<StatusRow> mcp_status_all(const ClientEnv& env, const std::string& executable) {
    std::vector<StatusRow> rows;
    for (const AiApp& app : AI_APPS) rows.push_back(status_row(env, executable, app));
    return rows;
}

std::string config_error_message(const fs::path& path, const ConfigError& error) {
    // has_comments is set only by a failed JSON parse, so TOML errors always take the second
    // message.
    if (error.has_comments) {
        return fmt::format("Can't edit {} safely (it has comments). Copy the entry and paste it in.",
                           file_name_text(path));
    }
    return fmt::format("Can't read {}: {}", file_name_text(path), error.message);
}

runtime::Result<void> run_command(const fs::path& program, const std::vector<std::string>& arguments,
                                  Clock::time_point deadline) {
    runtime::SpawnOptions options;
    // A bare name would be looked up in PATH again; the caller means this file.
    options.program = program.native().find('/') == std::string::npos ? fs::path(".") / program : program;
    options.arguments = arguments;
    options.stdin_mode = runtime::Stdio::Null;
    options.stdout_mode = runtime::Stdio::Pipe;
    options.stderr_mode = runtime::Stdio::Pipe;
    runtime::Child child = TRY(runtime::spawn(options));
    std::string texts[2];
    std::optional<runtime::ExitStatus> status;
    // read_both takes the pipes by value, so they are closed when it returns.
    if (read_both(std::move(child.stdout_pipe()), std::move(child.stderr_pipe()), deadline, texts)) {
        // The exit is awaited only when both pipes closed before the deadline.
        status = TRY(wait_until(child, deadline));
    }
    // Killing and then waiting reaps the child, so no zombie is left behind.
    if (!status) {
        (void)child.kill(SIGKILL);
        (void)child.wait();
        return runtime::fail("the program did not finish in time");
    }
    if (status->success()) return {};
    // Each text holds at most MAX_CAPTURED bytes; stderr is preferred, and stdout is shown only
    // when stderr is empty.
    const std::string& shown = texts[1].empty() ? texts[0] : texts[1];
    return runtime::fail(std::string(runtime::trim_white_space(runtime::to_lossy_utf8(shown))));
}

std::string entry_executable(const char* appimage, const std::optional<fs::path>& running) {
    struct stat info {};
    // An unset, empty or non-regular APPIMAGE is ignored; stat follows symbolic links.
    if (appimage && *appimage && ::stat(appimage, &info) == 0 && S_ISREG(info.st_mode)) {
        return runtime::to_lossy_utf8(appimage);
    }
    return running ? runtime::to_lossy_utf8(running->native()) : std::string();
}

std::string connector_executable() { return entry_executable(std::getenv("APPIMAGE"), runtime::current_executable()); }

}  // namespace mcp_install
