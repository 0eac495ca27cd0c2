/*
 * Unit tests for how the command line is read: the first word alone chooses a mode, failures
 * become fixed usage texts, and the words after mcp-install are parsed into a variant holding a
 * status request, an install or removal request, or a usage error. Each test runs a table of cases
 * through one function, compares the results exactly and names the failing case in the message.
 */
#include <gtest/gtest.h>

#include "cli/dispatch.hpp"

using cli::Mode;

TEST(Dispatch, TheFirstWordAlonePicksTheMode) {
    struct Case {
        std::optional<std::string_view> first;
        Mode mode;
    } cases[] = {
        {std::nullopt, Mode::Gui},
        {"--version", Mode::Version},
        {"-V", Mode::Version},
        {"--ota-health", Mode::OtaHealth},
        {"mcp-stdio", Mode::McpStdio},
        {"mcp-status", Mode::McpStatus},
        {"mcp-install", Mode::McpInstall},
        {"-x", Mode::GuiWithArgument},
        {"--after-update", Mode::GuiWithArgument},
        {"tovra://join/abcdefghijklmnop", Mode::GuiWithArgument},
        {"tovra://", Mode::GuiWithArgument},
        {"tovra:ab", Mode::Unknown},  // 8 bytes, scheme without the slashes
        {"tovra:/", Mode::Unknown},
        {"", Mode::Unknown},
        {"MCP-STDIO", Mode::Unknown},
        {"version", Mode::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::classify_first_argument(c.first), c.mode) << c.first.value_or("<none>");
}

TEST(Dispatch, UnknownCommandTextNamesTheWordAndTheModes) {
    EXPECT_EQ(cli::unknown_command_text(""),
              "unknown command ``\n"
              "usage: tovra mcp-install <claude_desktop|chatgpt|cursor|claude_code|codex|opencode> [--remove]\n"
              "modes: mcp-stdio, mcp-install, mcp-status, --version\n");
    // The size check pins USAGE to the bare usage line with no newline; the next test adds the
    // newline and the modes line itself.
    EXPECT_EQ(cli::USAGE.size(), 94u);
}

// nullopt means every argument is valid UTF-8, so there is no error text. When the first word is
// bad it is reported as an unknown command with its byte replaced, and a bad second word is then
// not mentioned. A bad later word is named by its place counted from 1, so {"-V","ok","\xc3"}
// gives argument 3.
TEST(Dispatch, ArgumentsThatAreNotTextAreNamedByTheirPlace) {
    const std::string modes = std::string(cli::USAGE) + "\nmodes: mcp-stdio, mcp-install, mcp-status, --version\n";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> text;
    } cases[] = {
        {{}, std::nullopt},
        {{"-V", "caf\xc3\xa9"}, std::nullopt},
        {{"x\xff", "\xff"}, "unknown command `x\xef\xbf\xbd`\n" + modes},
        {{"-V", "ok", "\xc3"}, "argument 3 is not valid UTF-8\n" + modes},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::non_text_argument_text(c.args), c.text);
}

namespace {

// Turns the parse result into one string for comparison: which kind of request it is plus its app
// key, or the error text.
std::string describe(const cli::McpInstallCommand& command) {
    if (std::holds_alternative<cli::StatusRequest>(command)) return "status";
    if (const auto* install = std::get_if<cli::InstallRequest>(&command)) {
        return (install->remove ? "remove " : "install ") + install->app_key;
    }
    // Getting here assumes the only remaining alternative is UsageError.
    return "error: " + std::get<cli::UsageError>(command).text;
}

}  // namespace

// --status together with --json, in either order, makes a status request, and any other word list
// that includes --status gets the status usage line. One app key may stand among --remove flags,
// which may repeat, and a hyphen in it is read as an underscore, so claude-code becomes
// claude_code. Zero keys or two keys give the general usage; an unknown key, including one in the
// wrong case or an empty one, is named first.
TEST(Dispatch, McpInstallParametersFollowTheirFixedForms) {
    const std::string usage = "error: " + std::string(cli::USAGE) + "\n";
    const std::string status_usage = "error: usage: tovra mcp-install --status --json\n";
    struct Case {
        std::vector<std::string> params;
        std::string expected;
    } cases[] = {
        {{"--status", "--json"}, "status"},
        {{"--json", "--status"}, "status"},
        {{"--status"}, status_usage},
        {{"--status", "--json", "cursor"}, status_usage},
        {{"cursor", "--status"}, status_usage},
        {{"cursor"}, "install cursor"},
        {{"--remove", "claude-code", "--remove"}, "remove claude_code"},
        {{"claude_desktop", "--remove"}, "remove claude_desktop"},
        {{}, usage},
        {{"--remove"}, usage},
        {{"cursor", "codex"}, usage},
        {{"Cursor"}, "error: unknown AI app `Cursor`\n" + std::string(cli::USAGE) + "\n"},
        {{""}, "error: unknown AI app ``\n" + std::string(cli::USAGE) + "\n"},
    };
    for (const auto& c : cases) {
        // PrintToString shows the whole parameter list when a case fails.
        EXPECT_EQ(describe(cli::parse_mcp_install(c.params)), c.expected) << testing::PrintToString(c.params);
    }
}
