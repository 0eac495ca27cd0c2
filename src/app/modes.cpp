/*
 * Picks a mode from the first command-line argument and runs it, each mode returning the code the
 * process exits with: usage errors give 2, and failed writes or installs give 1. Everything
 * printed to standard output goes through write_stdout, so a lost write becomes exit code 1 with a
 * reason on stderr. Status and install share the same lookup of client locations and connector
 * executable. The stdio mode may move the protocol onto a private stream and, when the render
 * service starts, runs the bridge beside the GTK main loop.
 */
#include "app/modes.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <cstdio>
#include <string_view>

#include "cli/status_report.hpp"
#include "config/data_dir.hpp"
#include "config/settings.hpp"
#include "gtk_support/main_thread.hpp"
#include "gui/startup.hpp"
#include "http/client.hpp"
#include "mcp_install/clients.hpp"
#include "mcp_install/installer.hpp"
#include "mcp_stdio/bridge.hpp"
#include "ota/trial.hpp"
#include "render_gtk/render_service.hpp"
#include "runtime/process.hpp"
#include "update_store/version.hpp"

namespace app {
namespace {

using cli::InstallRequest;
using cli::StatusRequest;
using cli::UsageError;

void write_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Output lost to a full disk, a closed pipe or a standard output closed at
// start must not pass for success, so the mode then ends with 1 and says
// why, as the usual command-line tools do. Written unbuffered, so the
// failure shows here and not at exit.
int write_stdout(std::string_view text) {
    if (const runtime::Result<void> written = runtime::write_standard_output(text); !written) {
        write_stderr(fmt::format("tovra: write error: {}\n", written.error()));
        return 1;
    }
    return 0;
}

// Used both by the text status report and by the JSON status request, so the two always list the
// same rows.
std::vector<mcp_install::StatusRow> status_rows() {
    return mcp_install::mcp_status_all(mcp_install::find_client_locations(), mcp_install::connector_executable());
}

}  // namespace

int run(std::span<const std::string> args) {
    // An empty argument list is classified as having no first argument, not as an empty string.
    const std::optional<std::string_view> first =
        args.empty() ? std::nullopt : std::optional<std::string_view>(args.front());
    switch (cli::classify_first_argument(first)) {
    case cli::Mode::Gui:
    case cli::Mode::GuiWithArgument: return run_app_or_roll_back();
    case cli::Mode::Version: return run_version();
    // The health mode does no work; reaching it is its success.
    case cli::Mode::OtaHealth: return 0;
    case cli::Mode::McpStdio: return run_mcp_stdio_mode();
    case cli::Mode::McpStatus: return run_mcp_status();
    // The install command parses only the arguments after the mode word.
    case cli::Mode::McpInstall: return run_mcp_install(cli::parse_mcp_install(args.subspan(1)));
    case cli::Mode::Unknown: break;
    }
    // Only the Unknown case leaves the switch, so this text and code 2 are used for no other mode.
    write_stderr(cli::unknown_command_text(args.front()));
    return 2;
}

int run_app_or_roll_back() {
    const int code = gui::run_gui();
    // Any nonzero GUI exit code triggers the roll-back of a failed start, and that same code is
    // still returned.
    if (code != 0) ota::roll_back_failed_start();
    return code;
}

int run_version() { return write_stdout(fmt::format("{}\n", update_store::APP_VERSION)); }

int run_mcp_stdio_mode() {
    // Without a private stream the protocol shares standard output.
    auto protocol = mcp_stdio::divert_stdout();
    const mcp_stdio::BridgeIo io{STDIN_FILENO, protocol ? protocol->get() : STDOUT_FILENO};
    // If the render service does not start, the bridge runs alone on this thread without GTK.
    if (!render_gtk::start_render_service({})) return mcp_stdio::run_mcp_stdio(io);
    // The render and browse workers run on this thread; a bridge that
    // panicked ends the process with 1.
    return gtk_support::run_beside_gtk_main([io] { return mcp_stdio::run_mcp_stdio(io); }).value_or(1);
}

int run_mcp_status() {
    const auto data_dir = config::data_dir();
    // A missing data folder and missing settings both lead to the not-running line; a saved port
    // is reported only when the health check on it succeeds.
    const auto settings = data_dir ? config::read_engine_settings(*data_dir) : std::nullopt;
    std::string report = settings && http::engine_healthy(settings->port)
                             ? fmt::format("engine: running on 127.0.0.1:{}\n", settings->port)
                             : std::string("engine: not running (an AI app starts it when it connects)\n");
    for (const auto& row : status_rows()) report += cli::status_line(row);
    return write_stdout(report);
}

int run_mcp_install(const cli::McpInstallCommand& command) {
    // A usage error's text is written unchanged and ends with 2, before any client location is
    // looked up.
    if (const auto* usage = std::get_if<UsageError>(&command)) {
        write_stderr(usage->text);
        return 2;
    }
    if (std::holds_alternative<StatusRequest>(command)) return write_stdout(cli::status_json(status_rows()));
    const auto& install = std::get<InstallRequest>(command);
    const auto change = install.remove ? mcp_install::EntryChange::Remove : mcp_install::EntryChange::Install;
    const auto result = mcp_install::mcp_install(mcp_install::find_client_locations(),
                                                 mcp_install::connector_executable(), install.app_key, change);
    // A failed install or removal writes its error with a newline and ends with 1; success prints,
    // for example, "removed KEY" for a removal.
    if (!result) {
        write_stderr(result.error() + "\n");
        return 1;
    }
    return write_stdout(fmt::format("{} {}\n", install.remove ? "removed" : "connected", install.app_key));
}

}  // namespace app
