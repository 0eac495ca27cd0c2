/*
 * End-to-end tests that start the built program as a child process and compare its exit status,
 * standard output and standard error exactly. Every run starts from tovra_run, which sets HOME to
 * a fresh temporary folder, TOVRA_HOME to its data subfolder and PATH to the system folders, so
 * the program only ever sees files the test planted there. tovra_with_stdout and
 * tovra_with_file_limit take that same run and put /bin/sh or prlimit in front of it, to break its
 * standard output or cap how much it may write. save_engine writes the settings file that status
 * checks read to find a fake engine served by LoopbackServer.
 */
#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

using test_support::ProgramOutput;
using test_support::TempDir;

namespace {

// Sixty-four lowercase hex characters, the token shape that save_engine writes beside the port.
const std::string TOKEN(64, 'a');

class Cli : public testing::Test {
protected:
    // Starts the program with only these arguments and the fixture's environment, then returns
    // both streams and how it ended.
    ProgramOutput tovra(std::vector<std::string> arguments) {
        return test_support::run_program(tovra_run(std::move(arguments)));
    }

    // The same run with standard output redirected by the shell, as in
    // ">/dev/full", ">&-" or ">&- 2>&-".
    ProgramOutput tovra_with_stdout(const std::string& redirect, std::vector<std::string> arguments) {
        test_support::ProgramRun run = tovra_run(std::move(arguments));
        // The shell receives -c and the script, then the program path as $0, then the original
        // arguments as $@. exec replaces the shell with the program after the redirect is applied,
        // so the status and any signal are the program's own. For example {"-V"} with ">&-"
        // becomes sh -c 'exec "$0" "$@" >&-' <program> -V.
        run.arguments.insert(run.arguments.begin(), {"-c", R"(exec "$0" "$@" )" + redirect, run.program.string()});
        run.program = "/bin/sh";
        return test_support::run_program(run);
    }

    // The same run under a file size limit: a write past it kills the
    // process with SIGXFSZ, stopping it halfway through that write.
    ProgramOutput tovra_with_file_limit(std::size_t bytes, std::vector<std::string> arguments) {
        test_support::ProgramRun run = tovra_run(std::move(arguments));
        // prlimit sets the file size limit to the given byte count and then runs what follows the
        // -- marker, so the limit covers every file the program writes.
        run.arguments.insert(run.arguments.begin(), {"--fsize=" + std::to_string(bytes), "--", run.program.string()});
        run.program = "/usr/bin/prlimit";
        return test_support::run_program(run);
    }

    // Builds the run without starting it, so the wrappers above can put their own program and
    // leading arguments in front before it is started.
    test_support::ProgramRun tovra_run(std::vector<std::string> arguments) {
        test_support::ProgramRun run;
        run.program = TOVRA_BINARY;
        run.arguments = std::move(arguments);
        // clang-format off
        run.environment = {{"HOME", home_.path().string()},
                           {"TOVRA_HOME", (home_ / "data").string()},
                           {"PATH", "/usr/bin:/bin"}};
        // clang-format on
        return run;
    }

    // Leaves a compact {"port":N,"token":TOKEN} object in the data folder, where mcp-status looks
    // for a saved engine to probe.
    void save_engine(std::uint16_t port) {
        test_support::write_file(home_ / "data/settings.json",
                                 R"({"port":)" + std::to_string(port) + R"(,"token":")" + TOKEN + R"("})");
    }

    // Each test gets its own fixture and so its own folder, which serves as HOME and, through its
    // data subfolder, as TOVRA_HOME.
    TempDir home_;
};

}  // namespace

// The trailing "extra" checks that both version flags ignore whatever follows them rather than
// reporting a usage error.
TEST_F(Cli, PrintsTheVersionWhateverFollows) {
    for (const std::string flag : {"--version", "-V"}) {
        const ProgramOutput run = tovra({flag, "extra"});
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(run.out, "0.1.5\n");
        EXPECT_EQ(run.err, "");
    }
}

// The health probe has to print nothing on either stream, so only the exit status gives the
// answer.
TEST_F(Cli, HealthProbeExitsZeroSilently) {
    const ProgramOutput run = tovra({"--ota-health"});
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.out + run.err, "");
}

// Exit status 2 marks a usage error, and stderr must hold the reason followed by both usage lines.
// tovra:ab looks like a link but lacks the slashes, so it counts as an unknown word. A bad first
// word is echoed with its invalid byte replaced by a valid three-byte sequence, while a bad later
// word is named only by its place, counted from 1.
TEST_F(Cli, UnknownWordsAndNonTextArgumentsAreUsageErrors) {
    const std::string usage =
        "usage: tovra mcp-install <claude_desktop|chatgpt|cursor|claude_code|codex|opencode> [--remove]\n"
        "modes: mcp-stdio, mcp-install, mcp-status, --version\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{""}, "unknown command ``\n" + usage},
        {{"tovra:ab"}, "unknown command `tovra:ab`\n" + usage},
        {{"-\xff"}, "unknown command `-\xef\xbf\xbd`\n" + usage},
        {{"-V", "\xff"}, "argument 2 is not valid UTF-8\n" + usage},
        {{"mcp-install", "codex", "\xc3"}, "argument 3 is not valid UTF-8\n" + usage},
    };
    for (const auto& c : cases) {
        const ProgramOutput run = tovra(c.arguments);
        EXPECT_EQ(run.exit_code(), 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// Every mode that prints something must notice a failed write to standard output and exit 1.
// /dev/full makes the write fail with ENOSPC and a closed descriptor makes it fail with EBADF, and
// in both cases the reason goes to stderr with the program name in front.
TEST_F(Cli, ModesThatCannotWriteTheirOutputFailWithTheReason) {
    // Creating the app's config folder makes that app present, so the install mode gets as far as
    // printing its result line and hitting the failed write.
    std::filesystem::create_directories(home_ / ".codex");
    const std::vector<std::string> modes[] = {
        {"--version"}, {"-V"}, {"mcp-status"}, {"mcp-install", "--status", "--json"}, {"mcp-install", "codex"}};
    const struct {
        std::string redirect;
        std::string err;
    } outputs[] = {
        {">/dev/full", "tovra: write error: No space left on device\n"},
        {">&-", "tovra: write error: Bad file descriptor\n"},
        {">&- 2>&-", ""},  // the reason has nowhere to go, but the status still tells
    };
    for (const auto& output : outputs) {
        for (const auto& arguments : modes) {
            const ProgramOutput run = tovra_with_stdout(output.redirect, arguments);
            // The streamed redirect and mode name show which pairing failed.
            EXPECT_EQ(run.exit_code(), 1) << output.redirect << " " << arguments.front();
            EXPECT_EQ(run.err, output.err) << output.redirect << " " << arguments.front();
        }
    }
}

// --status without --json fails with the status form's own usage line, not the general one.
TEST_F(Cli, McpInstallUsageErrorsExitTwo) {
    const ProgramOutput run = tovra({"mcp-install", "--status"});
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_EQ(run.err, "usage: tovra mcp-install --status --json\n");
}

TEST_F(Cli, McpStatusReportsAnEngineOnlyWhenItAnswersHealthy) {
    // A fresh home has no settings file, so no engine is reported. substr(0, 59) takes exactly the
    // first line, which is 59 bytes including its newline.
    EXPECT_EQ(tovra({"mcp-status"}).out.substr(0, 59), "engine: not running (an AI app starts it when it connects)\n");

    // A fake engine that answers 200 only at /health, so a status that probes any other path would
    // see 404.
    test_support::LoopbackServer engine([](const test_support::Request& request) {
        return request.target == "/health" ? test_support::Reply::http(200, "ok") : test_support::Reply::http(404, "");
    });
    save_engine(engine.port());
    const ProgramOutput run = tovra({"mcp-status", "--json"});
    EXPECT_EQ(run.exit_code(), 0);
    // mcp-status accepts a trailing --json and still begins with the human-readable engine line.
    EXPECT_TRUE(run.out.starts_with("engine: running on 127.0.0.1:" + std::to_string(engine.port()) + "\n")) << run.out;

    // This listener answers every request with 503: an engine that can be reached but is not
    // healthy must still count as not running.
    test_support::LoopbackServer sick([](const test_support::Request&) { return test_support::Reply::http(503, ""); });
    save_engine(sick.port());
    EXPECT_TRUE(tovra({"mcp-status"}).out.starts_with("engine: not running"));
}

// The config is padded with 2 << 20 = 2097152 bytes, while the size limit is 1 << 20 bytes.
// Copying it to the backup is therefore stopped partway by SIGXFSZ. No partial .tovra-bak may be
// left and the config must be unchanged. A later normal run must then write a backup equal to the
// original.
TEST_F(Cli, McpInstallKilledWhileCopyingTheBackupLeavesNoCutBackup) {
    const std::string config = (home_ / ".cursor/mcp.json").string();
    const std::string original = R"({"mcpServers":{},"history":")" + std::string(2 << 20, 'h') + "\"}";
    test_support::write_file(config, original);

    const ProgramOutput killed = tovra_with_file_limit(1 << 20, {"mcp-install", "cursor"});
    // An empty exit_code is the form a run ended by the signal takes, not a normal exit.
    EXPECT_EQ(killed.exit_code(), std::nullopt) << "the size limit did not stop it";
    EXPECT_FALSE(std::filesystem::exists(config + ".tovra-bak"));
    EXPECT_EQ(test_support::read_file(config), original);

    const ProgramOutput again = tovra({"mcp-install", "cursor"});
    EXPECT_EQ(again.exit_code(), 0) << again.err;
    EXPECT_EQ(test_support::read_file(config + ".tovra-bak"), original);
}

// Walks one app through install, both status listings and removal in that order, each step reading
// what the one before left on disk.
TEST_F(Cli, McpInstallConnectsRemovesAndReportsAnApp) {
    // Codex counts as present once its folder exists.
    std::filesystem::create_directories(home_ / ".codex");
    const std::string config = (home_ / ".codex/config.toml").string();

    ProgramOutput run = tovra({"mcp-install", "codex"});
    EXPECT_EQ(run.exit_code(), 0) << run.err;
    EXPECT_EQ(run.out, "connected codex\n");
    // The install added the server's TOML table to the app's config.
    EXPECT_NE(test_support::read_file(config).find("[mcp_servers.tovra]"), std::string::npos);

    run = tovra({"mcp-status"});
    // Human rows pad the id and the name to fixed columns, and an app whose config folder is
    // missing shows as not found.
    EXPECT_NE(run.out.find("codex           Codex           connected\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cursor          Cursor          not found\n"), std::string::npos) << run.out;

    run = tovra({"mcp-install", "--json", "--status"});
    EXPECT_EQ(run.exit_code(), 0);
    // The JSON listing says "added" where the human row says connected, and it gives the config's
    // full path.
    EXPECT_NE(run.out.find(R"({"id":"codex","name":"Codex","status":"added","detail":"","file":")" + config + R"("})"),
              std::string::npos)
        << run.out;

    run = tovra({"mcp-install", "--remove", "codex"});
    EXPECT_EQ(run.out, "removed codex\n");
    // Removal leaves no occurrence of tovra anywhere in the config, not merely no table header.
    EXPECT_EQ(test_support::read_file(config).find("tovra"), std::string::npos);
}

// A config containing a // comment cannot be rewritten safely, so install exits 1 with nothing on
// stdout. The JSON listing then reports that same file as an error with the config_has_comments
// code.
TEST_F(Cli, McpInstallFailureGoesToStderrWithExitOne) {
    test_support::write_file(home_ / ".cursor/mcp.json", "{ // a comment\n}\n");
    const ProgramOutput run = tovra({"mcp-install", "cursor"});
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("(it has comments)"), std::string::npos) << run.err;

    const ProgramOutput status = tovra({"mcp-install", "--status", "--json"});
    EXPECT_NE(status.out.find(R"("status":"error")"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(R"("code":"config_has_comments")"), std::string::npos) << status.out;
}

TEST_F(Cli, McpInstallStatusJsonReportsAFileThatBreaksOffInsideACharacter) {
    // The config stops with a multi-byte character where a JSON literal should go on. The listing
    // must still exit 0 and report the file as config_unreadable.
    test_support::write_file(home_ / ".cursor/mcp.json", "{\"a\": tru\u20AC}");
    const ProgramOutput status = tovra({"mcp-install", "--status", "--json"});
    EXPECT_EQ(status.exit_code(), 0) << status.err;
    EXPECT_NE(status.out.find(R"("code":"config_unreadable")"), std::string::npos) << status.out;
}
