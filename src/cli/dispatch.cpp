/*
 * Turns command-line words into a mode and into a parsed mcp-install request, and builds the exact
 * stderr text for each rejection. classify_first_argument looks only at the first word,
 * non_text_argument_text screens every argument for UTF-8, and parse_mcp_install reads the words
 * after the mode word. Each error text ends in a line feed and carries the usage line or the mode
 * list.
 */
#include "cli/dispatch.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "mcp_install/clients.hpp"
#include "runtime/unicode.hpp"
#include "runtime/utf8.hpp"

namespace cli {
namespace {

// Adds the final line feed that UsageError's text must carry.
UsageError usage_error(std::string_view text) { return UsageError{fmt::format("{}\n", text)}; }

// Example: with_modes("unknown command `x`") gives that line, the usage line, then the mode list,
// each ending in a line feed.
std::string with_modes(std::string_view first_line) {
    return fmt::format("{}\n{}\nmodes: mcp-stdio, mcp-install, mcp-status, --version\n", first_line, USAGE);
}

McpInstallCommand parse_status_form(std::span<const std::string> params) {
    const bool has_json = std::ranges::find(params, "--json") != params.end();
    // Reached only when "--status" is present, so two words with one "--json" can only be that
    // pair, in either order; "--status --status" fails because has_json is false.
    if (params.size() == 2 && has_json) return StatusRequest{};
    return usage_error(STATUS_USAGE);
}

}  // namespace

Mode classify_first_argument(std::optional<std::string_view> first) {
    // No argument at all opens the GUI.
    if (!first) return Mode::Gui;
    const std::string_view word = *first;
    if (word == "--version" || word == "-V") return Mode::Version;
    if (word == "--ota-health") return Mode::OtaHealth;
    if (word == "mcp-stdio") return Mode::McpStdio;
    if (word == "mcp-status") return Mode::McpStatus;
    if (word == "mcp-install") return Mode::McpInstall;
    // Tested after the named modes, so "--version" is never taken as a GUI option; any other dash
    // word goes to the GUI.
    if (word.starts_with("-")) return Mode::GuiWithArgument;
    // Any word starting with the scheme goes to the GUI; what follows it is not checked here.
    if (word.size() >= 8 && word.starts_with("tovra://")) return Mode::GuiWithArgument;
    return Mode::Unknown;
}

std::string unknown_command_text(std::string_view word) {
    return with_modes(fmt::format("unknown command `{}`", word));
}

std::optional<std::string> non_text_argument_text(std::span<const std::string> args) {
    const auto bad = std::ranges::find_if_not(args, [](const std::string& arg) { return runtime::is_utf8(arg); });
    if (bad == args.end()) return std::nullopt;
    // A first word that is not text is no mode's name; a later one is
    // named by its place, since the first word may be a fine command.
    if (bad == args.begin()) return unknown_command_text(runtime::to_lossy_utf8(*bad));
    // Places count from one: for {"mcp-install", bad} the text names argument 2.
    return with_modes(fmt::format("argument {} is not valid UTF-8", bad - args.begin() + 1));
}

McpInstallCommand parse_mcp_install(std::span<const std::string> params) {
    // "--status" anywhere switches to the status form, which is checked on its own.
    if (std::ranges::find(params, "--status") != params.end()) return parse_status_form(params);

    const bool remove = std::ranges::find(params, "--remove") != params.end();
    // The target is the first word that is not "--remove"; "--remove" may come before or after it,
    // any number of times.
    const auto target = std::ranges::find_if(params, [](const std::string& p) { return p != "--remove"; });
    if (target == params.end()) return usage_error(USAGE);
    // A second target word, as in "cursor codex", is a usage error.
    if (std::any_of(target + 1, params.end(), [](const std::string& p) { return p != "--remove"; })) {
        return usage_error(USAGE);
    }

    std::string key = *target;
    // Dashes become underscores, so "claude-code" is accepted as "claude_code", while the error
    // below still quotes the word as typed.
    std::ranges::replace(key, '-', '_');
    if (!mcp_install::is_ai_app(key)) {
        return UsageError{fmt::format("unknown AI app `{}`\n{}\n", *target, USAGE)};
    }
    return InstallRequest{std::move(key), remove};
}

}  // namespace cli
