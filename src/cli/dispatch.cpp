#include "cli/dispatch.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "mcp_install/clients.hpp"

namespace cli {
namespace {

UsageError usage_error(std::string_view text) { return UsageError{fmt::format("{}\n", text)}; }

McpInstallCommand parse_status_form(std::span<const std::string> params) {
    const bool has_json = std::ranges::find(params, "--json") != params.end();
    if (params.size() == 2 && has_json) return StatusRequest{};
    return usage_error(STATUS_USAGE);
}

}  // namespace

Mode classify_first_argument(std::optional<std::string_view> first) {
    if (!first) return Mode::Gui;
    const std::string_view word = *first;
    if (word == "--version" || word == "-V") return Mode::Version;
    if (word == "--ota-health") return Mode::OtaHealth;
    if (word == "mcp-stdio") return Mode::McpStdio;
    if (word == "mcp-status") return Mode::McpStatus;
    if (word == "mcp-install") return Mode::McpInstall;
    if (word.starts_with("-")) return Mode::GuiWithArgument;
    if (word.size() >= 8 && word.starts_with("tovra://")) return Mode::GuiWithArgument;
    return Mode::Unknown;
}

std::string unknown_command_text(std::string_view word) {
    return fmt::format("unknown command `{}`\n{}\nmodes: mcp-stdio, mcp-install, mcp-status, --version\n",
                       word, USAGE);
}

McpInstallCommand parse_mcp_install(std::span<const std::string> params) {
    if (std::ranges::find(params, "--status") != params.end()) return parse_status_form(params);

    const bool remove = std::ranges::find(params, "--remove") != params.end();
    const auto target = std::ranges::find_if(params, [](const std::string& p) { return p != "--remove"; });
    if (target == params.end()) return usage_error(USAGE);
    if (std::any_of(target + 1, params.end(), [](const std::string& p) { return p != "--remove"; })) {
        return usage_error(USAGE);
    }

    std::string key = *target;
    std::ranges::replace(key, '-', '_');
    if (!mcp_install::is_ai_app(key)) {
        return UsageError{fmt::format("unknown AI app `{}`\n{}\n", *target, USAGE)};
    }
    return InstallRequest{std::move(key), remove};
}

}  // namespace cli
