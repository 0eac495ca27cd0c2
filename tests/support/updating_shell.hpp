#pragma once
// A shell under test that follows the update server stand-in, driven through
// the dev engine's page the way a user would: its update buttons are pressed
// by a second start that hands over a settings link, and the page reports
// every update status it is shown to dev-engine-shell-events.log.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/gui_env.hpp"
#include "support/run_program.hpp"
#include "support/update_server.hpp"

namespace test_support {

class UpdatingShell {
public:
    // Starts `binary` with the stand-in as its update service and waits until
    // it follows the service and shows its page; throws when it does not.
    UpdatingShell(GuiEnv& env, const UpdateServer& server, std::filesystem::path binary = TOVRA_TEST_BINARY);

    // Presses one of the page's update buttons ("check", "update", ...).
    void press(const std::string& button) const;
    // A page reload: the page says hello again.
    void reload() const;

    // Waits until the page was told `count` statuses, then gives them all.
    [[nodiscard]] std::vector<std::string> statuses(std::size_t count) const;
    // Waits until the page was told a status equal to `status`; all it was told.
    [[nodiscard]] std::vector<std::string> statuses_until(std::string_view status,
                                                          std::chrono::milliseconds timeout) const;

    [[nodiscard]] BackgroundProgram& program() { return program_; }

private:
    void hand_over(const std::string& link) const;

    GuiEnv& env_;
    std::filesystem::path binary_;
    BackgroundProgram program_;
};

}  // namespace test_support
