#include "support/updating_shell.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/wait_until.hpp"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr auto START_LIMIT = 60s;  // WebKit's first start under a loaded test machine is slow
constexpr auto STEP_LIMIT = 30s;
constexpr const char* SHELL_EVENTS = "dev-engine-shell-events.log";

// The environment with the stand-in as the update service (trailing
// slashes are dropped by the shell).
GuiEnv& following(GuiEnv& env, const UpdateServer& server) {
    env.set("TOVRA_UPDATE_URL", server.base_url() + "//");
    return env;
}

}  // namespace

UpdatingShell::UpdatingShell(GuiEnv& env, const UpdateServer& server, std::filesystem::path binary)
    : env_(env), binary_(std::move(binary)), program_(following(env, server).program_run(binary_)) {
    // The stream is awaited first, then the page request, each for up to the start limit.
    if (!server.wait_for_streams(1, START_LIMIT)) throw std::runtime_error("no update stream");
    if (!env.wait_for_line("dev-engine-requests.log", "GET /", START_LIMIT)) throw std::runtime_error("no page");
}

void UpdatingShell::press(const std::string& button) const { hand_over("tovra://settings/updates?focus=" + button); }

void UpdatingShell::reload() const { hand_over("tovra://settings/updates"); }

std::vector<std::string> UpdatingShell::statuses(std::size_t count) const {
    // A timeout is not an error here: the lines are returned whatever their count, so callers must
    // check the size.
    wait_until([&] { return env_.lines(SHELL_EVENTS).size() >= count; }, STEP_LIMIT);
    return env_.lines(SHELL_EVENTS);
}

std::vector<std::string> UpdatingShell::statuses_until(std::string_view status,
                                                       std::chrono::milliseconds timeout) const {
    // Matches whole lines exactly; on timeout it still returns whatever was logged.
    wait_until([&] { return std::ranges::count(env_.lines(SHELL_EVENTS), status) > 0; }, timeout);
    return env_.lines(SHELL_EVENTS);
}

void UpdatingShell::hand_over(const std::string& link) const {
    // The second start gets the link as its only argument and must exit with 0; its stderr goes
    // into the exception message.
    const auto second = run_program(env_.program_run(binary_, {link}));
    if (second.exit_code() != 0) throw std::runtime_error("the hand-over failed: " + second.err);
}

}  // namespace test_support
