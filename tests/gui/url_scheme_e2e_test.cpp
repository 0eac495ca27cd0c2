// The real program started as an AppImage: the tovra:// desktop entry is
// written and registered on the first start only.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/gui_env.hpp"
#include "support/run_program.hpp"
#include "support/x_display.hpp"
#include "window_policy/desktop_file.hpp"

namespace {

using namespace std::chrono_literals;

// Starts the window, waits until it shows the engine's page, and closes it.
void start_and_close(const test_support::GuiEnv& env) {
    // Runs TOVRA_BINARY in the background with env's variables and a 120 s limit.
    test_support::ProgramRun run;
    run.program = TOVRA_BINARY;
    run.environment = env.environment();
    run.timeout = 120s;
    test_support::BackgroundProgram program(run);
    test_support::XDisplay x;
    // Waits up to 60 s for a window titled Tovra that belongs to this process. If none appears,
    // the program's stderr is shown.
    const auto window = x.wait_for_window("Tovra", program.pid(), 60s);
    ASSERT_TRUE(window.has_value()) << program.output(test_support::BackgroundProgram::Stream::Err);
    // Closing the window must end the program with exit code 0 within 30 s.
    x.request_close(*window);
    const auto status = program.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
}

TEST(UrlSchemeEndToEnd, AnAppImageRegistersItsDesktopEntryOnItsFirstStartOnly) {
    test_support::GuiEnv env;
    // The name holds a space and double quotes, so the entry must carry them exactly as
    // url_desktop_entry writes them.
    const std::string appimage = (env.root() / "Tovra \"dev\".AppImage").string();
    // Setting APPIMAGE marks the run as a start from an AppImage.
    env.set("APPIMAGE", appimage);
    start_and_close(env);
    const auto entry = env.root() / "share/applications/tovra-url.desktop";
    EXPECT_EQ(test_support::read_file(entry), window_policy::url_desktop_entry(appimage));
    const auto registered = env.fake_calls("xdg-mime");
    // A single xdg-mime call made the entry the handler for tovra: links.
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].arguments,
              (std::vector<std::string>{"default", "tovra-url.desktop", "x-scheme-handler/tovra"}));

    // A second start with the same environment registers nothing new.
    start_and_close(env);
    EXPECT_EQ(env.fake_calls("xdg-mime").size(), 1u);
}

TEST(UrlSchemeEndToEnd, APackageInstallWritesNoDesktopEntry) {
    // APPIMAGE is not set here, so there is no applications folder and no xdg-mime call.
    test_support::GuiEnv env;
    start_and_close(env);
    EXPECT_FALSE(std::filesystem::exists(env.root() / "share/applications"));
    EXPECT_TRUE(env.fake_calls("xdg-mime").empty());
}

}  // namespace
