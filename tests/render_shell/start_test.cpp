/*
 * Walks start_render_service through every outcome in a single test, because a successful start is
 * process-wide and can happen only once. The cases are no display, a GTK init that fails, a
 * working start, and a second start. Each call's stderr is captured and compared exactly. After
 * the working start, the published environment pairs give the port and token that a real request
 * is sent with.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "render_shell/service.hpp"
#include "render_shell/shell_env.hpp"
#include "support/env_scope.hpp"
#include "support/raw_http.hpp"
#include "support/stderr_capture.hpp"

namespace {

// What the code under test writes to stderr while `body` runs.
template <class F>
std::string stderr_of(F body) {
    // The capture lives only while body runs, so it collects just that call's output.
    const StderrCapture capture;
    body();
    return capture.text();
}

// Drops every job; starting the service only needs some Workers object.
class NoWorkers : public render_shell::Workers {
    void post_render(render_shell::RenderJob) override {}
    void post_browse_open(std::uint64_t, std::string, runtime::Promise<bool>) override {}
    void post_browse_eval(std::uint64_t, std::string, runtime::Promise<render_shell::EvalAnswer>) override {}
    void post_browse_close(std::uint64_t) override {}
};

// One process-wide start: every step of it in one test.
TEST(StartRenderService, StartsOnceWithADisplayAndWorkingGtk) {
    // Counts init calls, which shows that a missing display stops the start before GTK is touched.
    int inits = 0;
    bool gtk_works = false;
    render_shell::GtkSide gtk;
    gtk.init = [&] {
        ++inits;
        return gtk_works;
    };
    gtk.make_workers = [] { return std::make_shared<NoWorkers>(); };

    const test_support::EnvScope display("DISPLAY"), wayland_display("WAYLAND_DISPLAY");
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "", 1);
    bool started = true;
    // With DISPLAY unset and WAYLAND_DISPLAY empty, the start fails silently.
    EXPECT_EQ(stderr_of([&] { started = render_shell::start_render_service(gtk, {}); }), "");
    EXPECT_FALSE(started);
    EXPECT_EQ(inits, 0);

    ::setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    EXPECT_EQ(stderr_of([&] { started = render_shell::start_render_service(gtk, {}); }),
              "render service: GTK could not start, no render service\n");
    EXPECT_FALSE(started);
    // A failed GTK start publishes nothing, so a later start can still succeed.
    EXPECT_TRUE(render_shell::shell_env().empty());

    gtk_works = true;
    EXPECT_EQ(stderr_of([&] { started = render_shell::start_render_service(gtk, [](const std::string&) {}); }), "");
    ASSERT_TRUE(started);
    const render_shell::EnvPairs env = render_shell::shell_env();
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0].first, "TOVRA_RENDER_SHELL");
    ASSERT_TRUE(env[0].second.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(env[1].first, "TOVRA_RENDER_SHELL_TOKEN");
    EXPECT_EQ(env[1].second.size(), 64u);
    EXPECT_EQ(env[1].second.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(env[2], (std::pair<std::string, std::string>{"TOVRA_SHELL_OPS", "render,browse,settings"}));

    const auto port = static_cast<std::uint16_t>(std::stoi(env[0].second.substr(17)));
    const auto answer = test_support::raw_exchange(
        port, test_support::post_request("/settings-changed", env[1].second, R"({"key":"theme"})"));
    EXPECT_EQ(answer.body, R"({"ok":true})");

    // Once a start has succeeded, another is refused and leaves the published pairs unchanged.
    EXPECT_EQ(stderr_of([&] { started = render_shell::start_render_service(gtk, {}); }),
              "render service started twice\n");
    EXPECT_FALSE(started);
    EXPECT_EQ(render_shell::shell_env(), env);
}

}  // namespace
