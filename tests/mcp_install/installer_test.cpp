/*
 * Exercises the installer end to end against a throwaway home and program folder. Each test plants
 * config files under the fixture's fake home, calls mcp_install or mcp_status_all with a fixed
 * executable path, and checks the resulting text, file modes, inodes, backups and status rows. The
 * fixture's ClientEnv is the only state the tests share, and config_path resolves each app key to
 * its file through it. Files are written through a `.tovra-tmp<pid>` side file and keep a
 * `.tovra-bak` backup of their first version, so several tests plant links or folders at those
 * names. The Claude Code tests put a logging shell script named `claude` on the path to watch
 * which subcommands run and in what order.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mcp_install/installer.hpp"
#include "support/process_signals.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_scope.hpp"

namespace {

namespace fs = std::filesystem;
using mcp_install::ClientEnv;
using mcp_install::ClientStatus;
using mcp_install::EntryChange;
using test_support::read_file;
using test_support::TempDir;
using test_support::UmaskScope;
using test_support::write_file;

// Every entry is written with this executable path, and the expected JSON and TOML strings below
// repeat it literally because the files are compared byte for byte.
const std::string EXE = "/opt/tovra/tovra";

// The exact text of a freshly written entry for the `cursor` and `claude_desktop` keys: a
// two-space step, `args` as a one-item array spread over its own lines, and a final newline.
const std::string DESKTOP_ENTRY =
    "{\n  \"mcpServers\": {\n    \"tovra\": {\n      \"command\": \"/opt/tovra/tovra\",\n      \"args\": [\n"
    "        \"mcp-stdio\"\n      ]\n    }\n  }\n}\n";

// Keeps only the permission bits, setuid, setgid and sticky included, so results compare directly
// with octal modes like 0640. A failed stat records a test failure and yields 0, because the
// struct starts zeroed.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Lets a test tell an untouched file from one that was replaced. A rename over the old name brings
// a new inode even when the text is the same.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Appends to the full file name instead of swapping an extension, so `mcp.json` becomes
// `mcp.json.tovra-bak`.
fs::path with_suffix(fs::path path, const std::string& suffix) { return path += suffix; }

// A fake home and an empty program folder; no real home is ever looked at.
class Installer : public ::testing::Test {
protected:
    // Only `home` and a single path folder are set, so every config lookup stays inside the temp
    // dir. Both folders start empty, which means no config file exists and `claude` is found only
    // when a test plants it.
    Installer() {
        env.home = dir / "home";
        env.path_dirs = {dir / "bin"};
        fs::create_directories(env.home);
        fs::create_directories(dir / "bin");
    }

    // Resolves an app key the same way the installer does, so no test hard-codes where an app
    // keeps its file.
    [[nodiscard]] fs::path path_of(const char* key) const { return mcp_install::config_path(key, env); }

    // Scans every row and returns the one with this id. A missing key fails the test and returns a
    // default-built row, so the caller's checks fail as well instead of reading garbage.
    [[nodiscard]] mcp_install::StatusRow row(const char* key) const {
        for (auto& row : mcp_install::mcp_status_all(env, EXE)) {
            if (row.id == key) return row;
        }
        ADD_FAILURE() << "no row for " << key;
        return {};
    }

    // A `claude` command line that logs its arguments, then runs `body`.
    void fake_claude(const std::string& body) const {
        // The script first appends all of its arguments as one line to claude.log and only then
        // runs `body`. That way the log shows each call even when `body` fails or hangs.
        const fs::path script = dir / "bin/claude";
        write_file(script,
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir / "claude.log").string() + "'\n" + body + "\n");
        // Replaces every permission bit with owner read, write and execute, which is all the
        // installer needs to run the script.
        fs::permissions(script, fs::perms::owner_all);
    }

    // Each test builds its own fixture, and so gets its own TempDir.
    TempDir dir;
    // Every helper and installer call in a test reads this value, so changing it moves every
    // config path together.
    ClientEnv env;
};

// An app key plus a substring its new file must hold. Substrings keep the check focused on the
// entry and away from the rest of each layout.
struct FlavourCase {
    const char* key;
    const char* file_part;  // a piece the new file must hold
};

TEST_F(Installer, CreatesEachAppsFileWithItsEntry) {
    const FlavourCase cases[] = {
        {"claude_desktop", "\"mcpServers\": {\n    \"tovra\": {\n      \"command\""},
        {"cursor", "\"mcpServers\": {\n    \"tovra\": {\n      \"command\""},
        {"claude_code", "\"tovra\": {\n      \"type\": \"stdio\""},
        {"opencode", "\"mcp\": {\n    \"servers\": {\n      \"tovra\": {\n        \"type\": \"local\""},
        {"codex", "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\n"},
        {"chatgpt", "[mcp_servers.tovra]\n"},
    };
    // The `chatgpt` key shares the `codex` file (the status test below notes this), so its install
    // finds that file already written by the `codex` case.
    for (const FlavourCase& c : cases) {
        ASSERT_TRUE(mcp_install::mcp_install(env, EXE, c.key, EntryChange::Install)) << c.key;
        const std::string text = read_file(path_of(c.key));
        EXPECT_NE(text.find(c.file_part), std::string::npos) << c.key << ":\n" << text;
        // No file existed before the install, so there was nothing to back up.
        EXPECT_FALSE(fs::exists(with_suffix(path_of(c.key), ".tovra-bak"))) << c.key;
    }
    for (const char* key : {"claude_desktop", "cursor", "claude_code", "codex", "opencode"}) {
        EXPECT_EQ(row(key).status, ClientStatus::Added) << key;
    }
    // Although the shared file now holds a current entry, the `chatgpt` row still reports NotFound
    // in this environment.
    EXPECT_EQ(row("chatgpt").status, ClientStatus::NotFound);
}

TEST_F(Installer, BacksUpTheFirstVersionOnlyAndKeepsTheFilesMode) {
    const fs::path file = path_of("claude_desktop");
    // The mode is set explicitly to 0640 so the checks can tell a kept mode from one taken from
    // the umask.
    write_file(file, "{\"theme\": \"dark\"}");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "claude_desktop", EntryChange::Install));
    const fs::path backup = with_suffix(file, ".tovra-bak");
    // The backup holds the pre-install text and copies the original's mode, and the rewritten file
    // keeps 0640 as well.
    EXPECT_EQ(read_file(backup), "{\"theme\": \"dark\"}");
    EXPECT_EQ(mode_of(backup), 0640u);
    EXPECT_EQ(mode_of(file), 0640u);

    // A different executable makes the entry stale and forces a second write. The backup must
    // still hold the very first text, not the first installed version.
    ASSERT_TRUE(mcp_install::mcp_install(env, "/moved/tovra", "claude_desktop", EntryChange::Install));
    EXPECT_NE(read_file(file).find("/moved/tovra"), std::string::npos);
    EXPECT_EQ(read_file(backup), "{\"theme\": \"dark\"}");
    // The side file is named after the process id, and it must be gone once the new text has
    // replaced the file.
    EXPECT_FALSE(fs::exists(with_suffix(file, ".tovra-tmp" + std::to_string(::getpid()))));
}

TEST_F(Installer, NewFilesFollowTheUmask) {
    // The expected 0640 is 0666 masked by 027, so the new file's mode follows the umask instead of
    // a fixed value.
    const UmaskScope umask(027);
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Install));
    EXPECT_EQ(mode_of(path_of("cursor")), 0640u);
    // A file created from nothing gets the full pretty form, final newline included.
    EXPECT_EQ(read_file(path_of("cursor")), DESKTOP_ENTRY);
}

TEST_F(Installer, WritesNothingWhenTheEntryIsAlreadyCurrent) {
    // Single quotes, missing spaces and a leading comment show that "current" is judged on the
    // parsed values, not on the text.
    const std::string codex =
        "# mine\n[mcp_servers.tovra]\ncommand='/opt/tovra/tovra'\nargs=['mcp-stdio']\nenv_vars=['DISPLAY', "
        "'WAYLAND_DISPLAY', 'XAUTHORITY', 'XDG_RUNTIME_DIR', 'XDG_DATA_HOME', 'TOVRA_HOME']";
    const std::string cursor = R"({"mcpServers":{"tovra":{"command":"/opt/tovra/tovra","args":["mcp-stdio"]}}})";
    write_file(path_of("codex"), codex);
    write_file(path_of("cursor"), cursor);
    for (const char* key : {"codex", "cursor"}) {
        // An unchanged inode plus no backup proves nothing was written, not even an identical
        // copy.
        const ino_t before = inode_of(path_of(key));
        ASSERT_TRUE(mcp_install::mcp_install(env, EXE, key, EntryChange::Install)) << key;
        EXPECT_EQ(inode_of(path_of(key)), before) << key;
        EXPECT_FALSE(fs::exists(with_suffix(path_of(key), ".tovra-bak"))) << key;
    }
    EXPECT_EQ(read_file(path_of("codex")), codex);
    EXPECT_EQ(read_file(path_of("cursor")), cursor);
}

// An entry written before Codex was told which variables to pass on is
// current, and installing adds only the names.
TEST_F(Installer, GivesACurrentCodexEntryTheVariablesItLacks) {
    const std::string entry = "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\n";
    write_file(path_of("codex"), entry);
    // Before the install, an entry without env_vars already counts as Added.
    EXPECT_EQ(row("codex").status, ClientStatus::Added);
    // Installing through the `chatgpt` key edits the file shared with `codex`.
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "chatgpt", EntryChange::Install));
    // Only an env_vars line is appended. The command and args lines stay exactly as they were
    // written.
    EXPECT_EQ(read_file(path_of("codex")),
              entry +
                  "env_vars = [\"DISPLAY\", \"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"XDG_RUNTIME_DIR\", "
                  "\"XDG_DATA_HOME\", \"TOVRA_HOME\"]\n");
    // Adding the names counts as a write, so the old text is backed up first.
    EXPECT_EQ(read_file(with_suffix(path_of("codex"), ".tovra-bak")), entry);
    EXPECT_EQ(row("codex").status, ClientStatus::Added);
}

TEST_F(Installer, RemovesEntries) {
    // Removal drops only the tovra member and keeps both the compact form and the sibling member.
    write_file(path_of("cursor"), R"({"mcpServers":{"tovra":{"command":"x"},"other":{}}})");
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Remove));
    EXPECT_EQ(read_file(path_of("cursor")), R"({"mcpServers":{"other":{}}})");

    const std::string codex = "model = 'o3'\n\n[mcp_servers.tovra]\ncommand = 'x'\n";
    write_file(path_of("codex"), codex);
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "codex", EntryChange::Remove));
    // The table header and its keys are gone, while the earlier line and the blank line after it
    // stay.
    EXPECT_EQ(read_file(path_of("codex")), "model = 'o3'\n\n");
    EXPECT_EQ(read_file(with_suffix(path_of("codex"), ".tovra-bak")), codex);
}

TEST_F(Installer, RemovalLeavesFilesWithoutAnEntryAlone) {
    // A JSON file with no entry is neither rewritten nor backed up.
    write_file(path_of("cursor"), R"({"a":1})");
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Remove));
    EXPECT_EQ(read_file(path_of("cursor")), R"({"a":1})");
    EXPECT_FALSE(fs::exists(with_suffix(path_of("cursor"), ".tovra-bak")));

    // Removing from a missing TOML file creates neither the file nor its folder, unlike the JSON
    // files in the next test.
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "codex", EntryChange::Remove));
    EXPECT_FALSE(fs::exists(path_of("codex")));
    EXPECT_FALSE(fs::exists(env.home / ".codex"));
}

// A JSON file that does not exist reads as an empty object, which removal
// writes in the pretty form, folder and all.
TEST_F(Installer, RemovalFromAMissingJsonFileWritesAnEmptyObject) {
    for (const char* key : {"claude_desktop", "cursor", "claude_code", "opencode"}) {
        ASSERT_TRUE(mcp_install::mcp_install(env, EXE, key, EntryChange::Remove)) << key;
        EXPECT_EQ(read_file(path_of(key)), "{}\n") << key;
        EXPECT_FALSE(fs::exists(with_suffix(path_of(key), ".tovra-bak"))) << key;
    }
    // The folder is created along with the file. For this key it is the app's config directory.
    EXPECT_TRUE(fs::is_directory(mcp_install::claude_desktop_config_dir(env)));
}

// An empty `error` means only the `Can't read ` prefix is checked, leaving the parser's own
// wording open.
struct FailureCase {
    const char* name;
    const char* key;
    std::string content;
    std::string error;
};

TEST_F(Installer, RefusesFilesItCannotUseAndLeavesThemUntouched) {
    const FailureCase cases[] = {
        {"comments", "cursor", "{\n  // mine\n  \"mcpServers\": {}\n}\n",
         "Can't edit mcp.json safely (it has comments). Copy the entry and paste it in."},
        {"not json", "cursor", "mcpServers", ""},
        {"not an object", "claude_code", "[]", "Can't read .claude.json: the top level is not an object"},
        {"not utf-8", "cursor", "{\"a\": \"\xFF\"}", "Can't read mcp.json: stream did not contain valid UTF-8"},
        {"inline toml table", "codex", "mcp_servers = {}\n", "Can't read config.toml: `mcp_servers` is not a table"},
        {"bad toml", "codex", "[mcp_servers\n", ""},
    };
    // Each case overwrites the same path, and both the `cursor` and the `codex` files are reused
    // across cases.
    for (const FailureCase& c : cases) {
        write_file(path_of(c.key), c.content);
        const auto result = mcp_install::mcp_install(env, EXE, c.key, EntryChange::Install);
        ASSERT_FALSE(result) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(result.error().starts_with("Can't read ")) << c.name << ": " << result.error();
        } else {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
        // A refused file keeps its exact bytes and gets no backup, so the refusal comes before any
        // backup is made.
        EXPECT_EQ(read_file(path_of(c.key)), c.content) << c.name;
        EXPECT_FALSE(fs::exists(with_suffix(path_of(c.key), ".tovra-bak"))) << c.name;
    }
}

// The rest of the file is the user's: a number no double holds comes back
// as it was written, and so do spacing and escapes.
TEST_F(Installer, KeepsEveryOtherByteOfAJsonFile) {
    const std::string rest = "\"n\": 123456789012345678901234567890, \"s\": \"\\u00e9\"";
    write_file(path_of("cursor"), "{" + rest + ", \"mcpServers\": {}}\n");
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Install));
    const std::string installed = read_file(path_of("cursor"));
    // Only the empty mcpServers object is opened up to hold the entry. Everything before it keeps
    // its original spacing.
    EXPECT_TRUE(installed.starts_with("{" + rest + ", \"mcpServers\": {\n  \"tovra\": {")) << installed;
    EXPECT_EQ(row("cursor").status, ClientStatus::Added);

    // Removal collapses the entry back to `{}`, which restores the original text exactly.
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Remove));
    EXPECT_EQ(read_file(path_of("cursor")), "{" + rest + ", \"mcpServers\": {}}\n");
}

TEST_F(Installer, RefusesUnknownApps) {
    // Keys are matched case-sensitively, so `Cursor` is refused even though `cursor` is known.
    const auto result = mcp_install::mcp_install(env, EXE, "Cursor", EntryChange::Install);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unknown AI app `Cursor`");
}

TEST_F(Installer, AFailedWriteReportsItAndKeepsTheFile) {
    write_file(path_of("cursor"), "{}");
    const fs::path temp = with_suffix(path_of("cursor"), ".tovra-tmp" + std::to_string(::getpid()));
    // A folder with something inside it sits at the side-file name, so the side file cannot be
    // written and the install must fail.
    fs::create_directories(temp / "blocker");
    const auto result = mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Install);
    ASSERT_FALSE(result);
    // The error names the file and starts with the write prefix, and the file itself still reads
    // `{}`.
    EXPECT_TRUE(result.error().starts_with("Can't write mcp.json: ")) << result.error();
    EXPECT_EQ(read_file(path_of("cursor")), "{}");
    // The backup was made before the failure and stays.
    EXPECT_EQ(read_file(with_suffix(path_of("cursor"), ".tovra-bak")), "{}");
}

TEST_F(Installer, NeverWritesThroughALinkAtTheBackupOrTempName) {
    write_file(path_of("cursor"), "{}\n");
    write_file(dir / "elsewhere", "keep");
    // Links at both side-file names point at `elsewhere`. Writing through either one would replace
    // `keep`.
    fs::create_symlink(dir / "elsewhere", with_suffix(path_of("cursor"), ".tovra-bak"));
    fs::create_symlink(dir / "elsewhere", with_suffix(path_of("cursor"), ".tovra-tmp" + std::to_string(::getpid())));
    // The install still succeeds, and `elsewhere` still reads `keep`, so neither link was written
    // through.
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Install));
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
    EXPECT_EQ(read_file(path_of("cursor")), DESKTOP_ENTRY);
}

TEST_F(Installer, ReportsEveryAppsStatusInTableOrder) {
    fs::create_directories(env.home / ".config/Claude");  // present, no file: ready
    // An entry with an older command path is reported as Stale.
    write_file(path_of("cursor"), R"({"mcpServers":{"tovra":{"command":"/old","args":["mcp-stdio"]}}})");
    write_file(path_of("claude_code"),
               R"({"mcpServers":{"tovra":{"command":"/opt/tovra/tovra","args":["mcp-stdio"]}}})");
    // `model = ` with no value is invalid TOML, so the `codex` row is an Error.
    write_file(path_of("codex"), "model = \n");  // codex and chatgpt share it
    const auto rows = mcp_install::mcp_status_all(env, EXE);
    // One row per app key, in a fixed table order that is not alphabetical.
    ASSERT_EQ(rows.size(), 6u);
    const std::pair<const char*, ClientStatus> expected[] = {
        // clang-format off
        {"claude_desktop", ClientStatus::Ready}, {"chatgpt", ClientStatus::NotFound}, {"cursor", ClientStatus::Stale},
        {"claude_code", ClientStatus::Added},    {"codex", ClientStatus::Error},      {"opencode", ClientStatus::NotFound},
        // clang-format on
    };
    // Every row names the path config_path gives. Only Error rows carry a snippet, and only they
    // may carry a detail.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].first);
        EXPECT_EQ(rows[i].status, expected[i].second) << rows[i].id;
        EXPECT_EQ(rows[i].name, mcp_install::client_display_name(rows[i].id));
        EXPECT_EQ(rows[i].file, path_of(expected[i].first).string());
        EXPECT_EQ(rows[i].snippet.has_value(), rows[i].status == ClientStatus::Error) << rows[i].id;
        if (rows[i].status != ClientStatus::Error) {
            EXPECT_EQ(rows[i].detail, "") << rows[i].id;
        }
    }
    // Index 4 is `codex` in the expected order above.
    const auto& codex = rows[4];
    EXPECT_TRUE(codex.detail.starts_with("Can't read config.toml: ")) << codex.detail;
    // The detail must fit on a single line.
    EXPECT_EQ(codex.detail.find('\n'), std::string::npos);
    // The snippet is the complete TOML entry ready to paste, env_vars included.
    EXPECT_EQ(*codex.snippet,
              "[mcp_servers.tovra]\ncommand = \"/opt/tovra/tovra\"\nargs = [\"mcp-stdio\"]\nenv_vars = [\"DISPLAY\", "
              "\"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"XDG_RUNTIME_DIR\", \"XDG_DATA_HOME\", \"TOVRA_HOME\"]\n");
}

TEST_F(Installer, HandsOutASnippetForFilesWithComments) {
    // A block comment makes the file unparseable. The row is an Error with the paste-it message,
    // and its snippet is exactly the text of a new file.
    write_file(path_of("cursor"), "{ /* mine */ }");
    write_file(path_of("opencode"), "{\"mcp\": {\"other\": {}}, // x\n}");
    const auto cursor = row("cursor");
    EXPECT_EQ(cursor.status, ClientStatus::Error);
    EXPECT_EQ(cursor.detail, "Can't edit mcp.json safely (it has comments). Copy the entry and paste it in.");
    EXPECT_EQ(cursor.snippet, DESKTOP_ENTRY);
    // The text does not parse, so the nested layout is offered.
    const auto opencode = row("opencode");
    EXPECT_EQ(opencode.status, ClientStatus::Error);
    EXPECT_NE(opencode.snippet->find("\"servers\""), std::string::npos);
}

TEST_F(Installer, AnUnreadableFileIsAnErrorRow) {
    // A folder sits where the file should be, so reading fails with the system's message, yet the
    // row still offers the snippet.
    fs::create_directories(path_of("cursor"));  // a folder where the file should be
    const auto cursor = row("cursor");
    EXPECT_EQ(cursor.status, ClientStatus::Error);
    EXPECT_EQ(cursor.detail, "Can't read mcp.json: Is a directory");
    EXPECT_EQ(cursor.snippet, DESKTOP_ENTRY);
}

TEST_F(Installer, AFileThatCannotBeReadWholeIsRefusedAtOnce) {
    const struct {
        test_support::Unreadable kind;
        const char* error;
    } cases[] = {
        {test_support::Unreadable::Fifo, "Can't read mcp.json: not a regular file"},
        {test_support::Unreadable::EndlessDevice, "Can't read mcp.json: not a regular file"},
        {test_support::Unreadable::Huge, "Can't read mcp.json: the file is larger than 67108864 bytes"},
    };
    // The status scan and the install must report the same message. Each planted file is removed
    // after its case so the next one can be planted.
    for (const auto& c : cases) {
        fs::create_directories(path_of("cursor").parent_path());
        // The fifo and the endless device fail the regular-file check, and the huge file fails the
        // size limit named in its message.
        test_support::plant_unreadable(path_of("cursor"), c.kind);
        EXPECT_EQ(row("cursor").detail, c.error);
        EXPECT_EQ(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Install),
                  runtime::Result<void>(runtime::fail(c.error)));
        fs::remove(path_of("cursor"));
    }
}

TEST_F(Installer, ReplacesTheFileALinkLeadsToAndKeepsTheLink) {
    write_file(dir / "dotfiles/mcp.json", "{}\n");
    fs::create_directories(path_of("cursor").parent_path());
    fs::create_symlink(dir / "dotfiles/mcp.json", path_of("cursor"));
    // Installing through a link writes the file the link points to, and the link itself stays in
    // place.
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Install));
    EXPECT_TRUE(fs::is_symlink(path_of("cursor")));
    EXPECT_EQ(read_file(dir / "dotfiles/mcp.json"), DESKTOP_ENTRY);
    // The backup is made beside the link, not beside its target.
    EXPECT_EQ(read_file(with_suffix(path_of("cursor"), ".tovra-bak")), "{}\n");
    // Only the file itself is in the dotfiles folder: no temp file is left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), {}), 1);
}

TEST_F(Installer, RefusesALinkToNothing) {
    fs::create_directories(path_of("cursor").parent_path());
    // The link's target folder does not exist.
    fs::create_symlink(dir / "dotfiles/gone.json", path_of("cursor"));
    // The install is refused with a write error instead of creating the target, and the target
    // folder stays missing.
    EXPECT_EQ(mcp_install::mcp_install(env, EXE, "cursor", EntryChange::Install),
              runtime::Result<void>(runtime::fail("Can't write mcp.json: it is a symbolic link to a missing file")));
    EXPECT_TRUE(fs::is_symlink(path_of("cursor")));
    EXPECT_FALSE(fs::exists(dir / "dotfiles"));
}

TEST_F(Installer, LetsClaudeCodesCommandLineDoTheWorkWhenItSucceeds) {
    // The script succeeds, so the installer relies on it and writes no file of its own.
    fake_claude("exit 0");
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "claude_code", EntryChange::Install));
    EXPECT_FALSE(fs::exists(path_of("claude_code")));
    // An install first runs `remove`, then `add`, both at user scope, with the executable and its
    // argument after `--`.
    EXPECT_EQ(read_file(dir / "claude.log"),
              "mcp remove --scope user tovra\nmcp add --scope user tovra -- /opt/tovra/tovra mcp-stdio\n");

    // The log is cleared so the removal's calls are checked on their own.
    fs::remove(dir / "claude.log");
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "claude_code", EntryChange::Remove));
    EXPECT_FALSE(fs::exists(path_of("claude_code")));
    // A removal runs only `remove`.
    EXPECT_EQ(read_file(dir / "claude.log"), "mcp remove --scope user tovra\n");
}

TEST_F(Installer, EditsClaudeCodesFileWhenItsCommandLineFails) {
    // Both calls fail, so the installer falls back to editing the file itself. The log still shows
    // both attempts.
    fake_claude("exit 1");
    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "claude_code", EntryChange::Install));
    EXPECT_EQ(read_file(dir / "claude.log"),
              "mcp remove --scope user tovra\nmcp add --scope user tovra -- /opt/tovra/tovra mcp-stdio\n");
    EXPECT_EQ(row("claude_code").status, ClientStatus::Added);

    ASSERT_TRUE(mcp_install::mcp_install(env, EXE, "claude_code", EntryChange::Remove));
    // The fallback removal leaves an empty mcpServers object in the pretty form.
    EXPECT_EQ(read_file(path_of("claude_code")), "{\n  \"mcpServers\": {}\n}\n");
}

TEST_F(Installer, StopsAHangingClaudeCommandAndEditsTheFile) {
    const std::string log_remove = "mcp remove --scope user tovra\n";
    const std::string log_add = "mcp add --scope user tovra -- /opt/tovra/tovra mcp-stdio\n";
    struct Case {
        const char* hangs;  // the subcommand that never ends
        std::string log;
    } cases[] = {{"remove", log_remove}, {"add", log_remove + log_add}};
    // Each case hangs a different subcommand. When `remove` hangs, `add` is never called, as the
    // log shows.
    for (const auto& c : cases) {
        fs::remove(dir / "claude.log");
        fs::remove(path_of("claude_code"));
        // The script records its pid and then `exec`s sleep, which keeps that same pid, so the
        // recorded pid is the hanging process.
        fake_claude(std::string("[ \"$2\" = ") + c.hangs + " ] && echo $$ > '" + (dir / "hung.pid").string() +
                    "' && exec sleep 60\nexit 0");
        const auto started = std::chrono::steady_clock::now();
        // Each install gets a 300 ms limit. The 10-second bound checks that the installer did not
        // wait out the 60-second sleep.
        ASSERT_TRUE(
            mcp_install::mcp_install(env, EXE, "claude_code", EntryChange::Install, std::chrono::milliseconds(300)));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.hangs;
        EXPECT_EQ(read_file(dir / "claude.log"), c.log);
        // After the timeout the file is edited directly, so the entry is Added anyway.
        EXPECT_EQ(row("claude_code").status, ClientStatus::Added) << c.hangs;
        // Stopped and reaped: its process id names no process any more.
        EXPECT_FALSE(test_support::process_exists(std::stoi(read_file(dir / "hung.pid")))) << c.hangs;
    }
}

TEST_F(Installer, RunCommandReportsWhatTheProgramSaid) {
    const fs::path script = dir / "bin/tool";
    // Each call rewrites and runs the same script with the arguments `a b` and `c`, with a
    // 30-second deadline unless another is given.
    const auto run_script = [&](const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        write_file(script, "#!/bin/sh\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        return mcp_install::run_command(script, {"a b", "c"}, std::chrono::steady_clock::now() + limit);
    };
    EXPECT_TRUE(run_script("[ \"$1\" = 'a b' ] && [ \"$2\" = c ] && [ $# = 2 ] && read x; [ -z \"$x\" ]"));
    // The error is taken only from stderr, trimmed of surrounding spaces, with the invalid byte
    // turned into U+FFFD. The stdout line is ignored.
    EXPECT_EQ(run_script("echo out; echo '  bad thing \xFF ' >&2; exit 3").error(), "bad thing \uFFFD");
    // With nothing on stderr, the trimmed stdout becomes the error, even when the program is
    // killed by a signal.
    EXPECT_EQ(run_script("echo ' only out '; kill -9 $$").error(), "only out");
    // A million bytes of stderr are cut to 65536 bytes.
    EXPECT_EQ(run_script("head -c 1000000 /dev/zero | tr '\\0' x >&2; exit 1").error().size(), 64u * 1024);
    // Hanging with its output open, and with it closed: both are killed at the deadline.
    for (const char* body : {"exec sleep 60", "exec sleep 60 >/dev/null 2>&1"}) {
        EXPECT_EQ(run_script(body, std::chrono::milliseconds(100)).error(), "the program did not finish in time");
    }
    // A script the owner can only read cannot be run, and the error is the system's message.
    fs::permissions(script, fs::perms::owner_read);
    EXPECT_EQ(mcp_install::run_command(script, {}, std::chrono::steady_clock::now() + std::chrono::seconds(1)).error(),
              "Permission denied");
}

TEST_F(Installer, EntryExecutablePrefersARealAppImage) {
    write_file(dir / "Tovra.AppImage", "");
    const std::optional<fs::path> running = fs::path("/tmp/.mount_x/usr/bin/tovra");
    // The first argument is used when it names an existing file. A folder, an empty string or null
    // falls back to the running path, and with neither the result is an empty string.
    EXPECT_EQ(mcp_install::entry_executable((dir / "Tovra.AppImage").c_str(), running),
              (dir / "Tovra.AppImage").string());
    EXPECT_EQ(mcp_install::entry_executable(dir.path().c_str(), running), running->string());
    EXPECT_EQ(mcp_install::entry_executable("", running), running->string());
    EXPECT_EQ(mcp_install::entry_executable(nullptr, running), running->string());
    EXPECT_EQ(mcp_install::entry_executable(nullptr, std::nullopt), "");
}

}  // namespace
