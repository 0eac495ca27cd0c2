// The event-loop handler with a real window and webview: the page comes
// from a loopback server standing in for the engine, and a driver thread
// posts events and watches what the webview asks the server for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gtk_support/main_thread.hpp"
#include "gui/event_handler.hpp"
#include "gui/webview.hpp"
#include "gui_driver.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::Reply;
using window_events::UserEvent;

// Upper bound for every wait in these tests, on the server as well as on the window.
constexpr auto LIMIT = 30s;

// Serves a small page for every GET. Once a page is shown it asks for
// "/loaded" followed by its own path, so tests know what the view shows.
LoopbackServer page_server() {
    // Every target gets the same page, beacons included; "no-store" keeps a reload from being
    // served from cache, so each load reaches the server.
    return LoopbackServer([](const test_support::Request&) {
        return Reply::http(200,
                           "<!doctype html><title>page</title><p>engine page</p>"
                           "<script>fetch('/loaded' + location.pathname + location.search)</script>",
                           {{"Content-Type", "text/html"}, {"Connection", "close"}, {"Cache-Control", "no-store"}});
    });
}

// The page's own fetch of "/loaded..." reports what is shown and is not a page load.
bool is_beacon(const test_support::Request& request) { return request.target.starts_with("/loaded"); }

// Pages requested so far, beacons left out.
std::size_t page_requests(const LoopbackServer& server) {
    // Only non-beacon requests count, so a shown page counts once: the root page alone gives 1,
    // the root plus three menu pages gives 4.
    const auto requests = server.requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [](const auto& request) { return !is_beacon(request); }));
}

std::size_t count_target(const LoopbackServer& server, const std::string& target) {
    std::size_t count = 0;
    // Matches the whole target, so "/org/local/welcome" and "/loaded/org/local/welcome" are
    // counted apart.
    for (const auto& request : server.requests()) count += request.target == target;
    return count;
}

bool wait_for_target(const LoopbackServer& server, const std::string& target, std::size_t count = 1) {
    // At least count rather than exactly, since later loads of the same target only add to it.
    return test_support::wait_until([&] { return count_target(server, target) >= count; }, LIMIT);
}

// Waits until the view shows the page at `target` for the count-th time.
bool wait_for_shown(const LoopbackServer& server, const std::string& target, std::size_t count = 1) {
    // The beacon carries path and query, e.g. "/org/local/library?join=1" is shown once
    // "/loaded/org/local/library?join=1" arrives.
    return wait_for_target(server, "/loaded" + target, count);
}

engine::EngineHandle reused(std::uint16_t port) {
    // A reused handle has no process behind it: stopping it replies false and leaves the handle in
    // place.
    return engine::EngineHandle{engine::EngineHandle::Reused{port, "token"}};
}

// A stand-in engine process: it ends when its stdin closes and leaves
// "stopped" in the marker file.
engine::EngineHandle spawned(std::uint16_t port, const std::filesystem::path& marker) {
    runtime::SpawnOptions options;
    options.program = "/bin/sh";
    // cat reads until end of input, so the marker is written only after the engine handle closes
    // the child's stdin; its existence proves the stop.
    options.arguments = {"-c", "cat >/dev/null; echo stopped > '" + marker.string() + "'"};
    options.stdin_mode = runtime::Stdio::Pipe;
    auto child = runtime::spawn(options);
    // A failed spawn throws, failing the test before any window is made.
    if (!child) throw std::runtime_error(child.error());
    return engine::EngineHandle{engine::EngineHandle::Spawned{engine::EngineProcess(std::move(*child)), port, "token"}};
}

bool stopped(const std::filesystem::path& marker) {
    std::error_code error;
    // The error_code overload turns a failed check into "not stopped" instead of throwing.
    return std::filesystem::exists(marker, error);
}

class EventHandler : public testing::Test {
protected:
    // loop_ is declared after dir_ and server_, so it is built last and destroyed first; make_loop
    // throws if the loop cannot be created.
    EventHandler() : loop_(make_loop()) {}

    static gui::EventLoop make_loop() {
        auto loop = gui::EventLoop::create();
        if (!loop) throw std::runtime_error(loop.error());
        return std::move(*loop);
    }

    // A window on the server's root page, holding `engine`.
    gui::GuiState make_state(std::optional<engine::EngineHandle> engine) {
        gui::MainWindow window = gui::MainWindow::create(loop_, std::nullopt);
        auto context = gui::create_web_context(dir_.path());
        // The view opens the server's root page, so its first beacon is "/loaded/", which run
        // waits for before sending any event; allow_everything lets each navigation through.
        auto view = gui::create_webview(window.box(), gui::prepare_webview(context.get()), root(server_.port()),
                                        gui_test::allow_everything());
        if (!view) throw std::runtime_error(view.error());
        // The port sits behind a shared atomic that the handler updates when the engine moves to
        // another port, as the port tests read back from state.port.
        return gui::GuiState{std::make_shared<std::atomic<std::uint16_t>>(server_.port()),
                             std::move(window),
                             std::move(engine),
                             std::move(*view),
                             runtime::Fd(),
                             std::move(context),
                             {},
                             dir_.path()};
    }

    static std::string root(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

    // Runs the loop over the state while `drive` posts events from another
    // thread. The loop ends after the driver is done, through an event that
    // only this wrapper knows, so the state is left as the handler made it.
    // The loop's exit code.
    int run(gui::GuiState& state, const std::function<void(const window_events::EventLoopProxy&)>& drive) {
        // The driver waits for the first root page before driving, so no event races the initial
        // load.
        std::thread driver([&, proxy = loop_.proxy()] {
            EXPECT_TRUE(wait_for_shown(server_, "/"));
            drive(proxy);
            (void)proxy.send_event(UserEvent{UserEvent::Menu{END_OF_TEST}});
        });
        // run_until_exit runs the loop on this thread and returns the code given to flow.exit.
        const int code = loop_.run_until_exit([&state](gui::LoopEvent event, gui::ControlFlow& flow) {
            if (const auto* user = std::get_if<UserEvent>(&event)) {
                const auto* menu = std::get_if<UserEvent::Menu>(&user->value);
                // Caught before handle_event, so the handler never sees it; 99 tells this exit
                // apart from the handler's own 0 on quit or close.
                if (menu && menu->id == END_OF_TEST) return flow.exit(99);
            }
            // Every other event goes to the handler as it would in the program.
            gui::handle_event(state, std::move(event), flow);
        });
        // If the handler ended the loop first, as on quit, the driver's end event has nowhere to
        // go and its send result is dropped; join still waits for the driver to finish.
        driver.join();
        return code;
    }

    // A menu id the handler never receives, used only to end the loop.
    static constexpr const char* END_OF_TEST = "end-of-test";
    // Members are destroyed in reverse order, so the temp dir outlives the server and the loop.
    test_support::TempDir dir_;
    LoopbackServer server_ = page_server();
    gui::EventLoop loop_;
};

TEST_F(EventHandler, MenuItemsLoadTheirEnginePages) {
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        // Each item paired with the page it loads; "join-live" loads the library with a query.
        const std::pair<const char*, const char*> items[] = {
            {"welcome", "/org/local/welcome"},
            {"settings", "/org/local/settings"},
            {"join-live", "/org/local/library?join=1"},
        };
        for (const auto& [id, target] : items) {
            ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Menu{id}}));
            EXPECT_TRUE(wait_for_target(server_, target)) << id;
        }
        // None of these load a page: the final count of 4 is the root plus the three items above.
        for (const char* ignored : {"connect:Cursor", "connect:", "unknown"}) {
            ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Menu{ignored}}));
        }
    });
    EXPECT_EQ(page_requests(server_), 4u);
}

TEST_F(EventHandler, OnlySettingsBringsTheWindowBackAmongTheMenuPages) {
    gui::GuiState state = make_state(reused(server_.port()));
    GtkWidget* window = GTK_WIDGET(state.window.window());
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        // GTK calls go to the main thread through on_main, whose result comes back to the driver.
        gui_test::on_main([window] { gtk_widget_hide(window); });
        const std::pair<const char*, const char*> quiet[] = {
            {"welcome", "/org/local/welcome"},
            {"join-live", "/org/local/library?join=1"},
        };
        for (const auto& [id, target] : quiet) {
            ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Menu{id}}));
            EXPECT_TRUE(wait_for_target(server_, target)) << id;
            // Checked once the page was requested: welcome and join-live load without showing the
            // hidden window.
            EXPECT_FALSE(gui_test::on_main([window] { return gtk_widget_get_visible(window) != FALSE; })) << id;
        }
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Menu{"settings"}}));
        EXPECT_TRUE(wait_for_target(server_, "/org/local/settings"));
        EXPECT_TRUE(gui_test::on_main([window] { return gtk_widget_get_visible(window) != FALSE; }));
    });
}

TEST_F(EventHandler, ShowWindowAloneBringsAHiddenWindowBack) {
    gui::GuiState state = make_state(reused(server_.port()));
    GtkWidget* window = GTK_WIDGET(state.window.window());
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        gui_test::on_main([window] { gtk_widget_hide(window); });
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::ShowWindow{}}));
        EXPECT_TRUE(test_support::wait_until(
            [window] { return gui_test::on_main([window] { return gtk_widget_get_visible(window) != FALSE; }); },
            LIMIT));
    });
    // Showing the window requests no page; only the first root load is counted.
    EXPECT_EQ(page_requests(server_), 1u);
}

TEST_F(EventHandler, RunsEvalScriptsInThePage) {
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        // The script fetches with the page's path in the query, so "/evaluated?/" proves it ran
        // inside the root page.
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Eval{"fetch('/evaluated?' + location.pathname)"}}));
        EXPECT_TRUE(wait_for_target(server_, "/evaluated?/"));
    });
}

TEST_F(EventHandler, QuitStopsTheSpawnedEngineAndEndsWithZero) {
    const auto marker = dir_ / "stopped";
    gui::GuiState state = make_state(spawned(server_.port(), marker));
    const int code = run(state, [&](const window_events::EventLoopProxy& proxy) {
        // On quit the handler stops the spawned engine and ends the loop with 0 itself, before the
        // driver's end event.
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Menu{"quit"}}));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stopped(marker));
    // The handle is dropped once its engine is stopped.
    EXPECT_FALSE(state.engine.has_value());
}

TEST_F(EventHandler, OpensValidDeepLinksAndIgnoresOthers) {
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        // Only two pages are counted afterwards, the root and the settings link, so this join link
        // loads nothing.
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::OpenLink{"tovra://join/short"}}));
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::OpenLink{"tovra://settings/account?focus=email"}}));
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::ShowWindow{}}));
        // The settings link keeps its subpath and query under "/org/local/settings".
        EXPECT_TRUE(wait_for_target(server_, "/org/local/settings/account?focus=email"));
    });
    EXPECT_EQ(page_requests(server_), 2u);
    // ShowWindow left the window visible after the loop ended.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(state.window.window())));
}

TEST_F(EventHandler, AReplacedEngineOnTheSamePortReloadsOnlyWhenAskedTo) {
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        // false means no reload: only the later welcome page loads, and the root is still
        // requested once.
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineReplaced{reused(server_.port()), false}}));
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Menu{"welcome"}}));
        ASSERT_TRUE(wait_for_shown(server_, "/org/local/welcome"));
        EXPECT_EQ(count_target(server_, "/"), 1u);
        // true reloads the page in place.
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineReplaced{reused(server_.port()), true}}));
        // location.reload() keeps the page's own path.
        EXPECT_TRUE(wait_for_shown(server_, "/org/local/welcome", 2));
    });
    // The reload kept "/org/local/welcome", so the root is still counted once.
    EXPECT_EQ(count_target(server_, "/"), 1u);
}

TEST_F(EventHandler, AReplacedEngineOnANewPortLoadsItsRootPage) {
    // A second server on another port, acting as the replacing engine.
    LoopbackServer other = page_server();
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineReplaced{reused(other.port()), true}}));
        EXPECT_TRUE(wait_for_target(other, "/"));
    });
    // The shared port now holds the new server's port, and the held handle points there too.
    EXPECT_EQ(state.port->load(), other.port());
    ASSERT_TRUE(state.engine.has_value());
    EXPECT_EQ(state.engine->port(), other.port());
}

TEST_F(EventHandler, ARestartedEngineOnANewPortLoadsItsRootPage) {
    LoopbackServer other = page_server();
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineRestarted{reused(other.port())}}));
        EXPECT_TRUE(wait_for_target(other, "/"));
    });
    EXPECT_EQ(state.port->load(), other.port());
    ASSERT_TRUE(state.engine.has_value());
    EXPECT_EQ(state.engine->port(), other.port());
}

TEST_F(EventHandler, ARestartedEngineOnTheSamePortStillLoadsTheRootPage) {
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineRestarted{reused(server_.port())}}));
        // Two root loads: the first one and the one after the restart, though the port is
        // unchanged.
        EXPECT_TRUE(wait_for_target(server_, "/", 2));
    });
}

TEST_F(EventHandler, StopEngineStopsASpawnedEngineOnce) {
    const auto marker = dir_ / "stopped";
    gui::GuiState state = make_state(spawned(server_.port(), marker));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        // The first stop ends the spawned engine and replies true; the second finds no engine and
        // replies false, with the marker still in place.
        for (const bool expected : {true, false}) {
            auto [promise, future] = runtime::OneShot<bool>::create();
            ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::StopEngine{std::move(promise)}}));
            EXPECT_EQ(future.wait_for(LIMIT), expected);
            // The reply comes only once the engine has ended.
            EXPECT_TRUE(stopped(marker));
        }
    });
    EXPECT_FALSE(state.engine.has_value());
}

TEST_F(EventHandler, StopEngineLeavesAReusedEngineAlone) {
    gui::GuiState state = make_state(reused(server_.port()));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        auto [promise, future] = runtime::OneShot<bool>::create();
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::StopEngine{std::move(promise)}}));
        // A reused engine is not stopped: the reply is false and the handle stays.
        EXPECT_EQ(future.wait_for(LIMIT), false);
    });
    ASSERT_TRUE(state.engine.has_value());
    EXPECT_FALSE(state.engine->is_spawned());
    EXPECT_EQ(state.engine->port(), server_.port());
}

TEST_F(EventHandler, KeepsItsSpawnedEngineWhenHandedAReusedHandleToIt) {
    const auto marker = dir_ / "stopped";
    gui::GuiState state = make_state(spawned(server_.port(), marker));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        // Both events hand over a reused handle on the spawned engine's own port; the handler
        // keeps the spawned handle, and the restart loads the root a second time.
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineRestarted{reused(server_.port())}}));
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineReplaced{reused(server_.port()), false}}));
        EXPECT_TRUE(wait_for_target(server_, "/", 2));
        auto [promise, future] = runtime::OneShot<bool>::create();
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::StopEngine{std::move(promise)}}));
        // Still the spawned engine: the window stops it.
        EXPECT_EQ(future.wait_for(LIMIT), true);
    });
    EXPECT_TRUE(stopped(marker));
}

TEST_F(EventHandler, DropsItsEndedEngineForAReusedHandleOnTheSamePort) {
    const auto marker = dir_ / "stopped";
    gui::GuiState state = make_state(spawned(server_.port(), marker));
    // Ends the child before the loop runs, so the handle is still spawned but its engine is gone;
    // the restart then replaces it with the reused handle.
    engine::stop_child(std::get<engine::EngineHandle::Spawned>(state.engine->value).process);
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::EngineRestarted{reused(server_.port())}}));
        EXPECT_TRUE(wait_for_target(server_, "/", 2));
    });
    ASSERT_TRUE(state.engine.has_value());
    EXPECT_FALSE(state.engine->is_spawned());
    EXPECT_EQ(state.engine->port(), server_.port());
}

TEST_F(EventHandler, ClosingTheWindowStopsTheSpawnedEngineAndEndsWithZero) {
    const auto marker = dir_ / "stopped";
    gui::GuiState state = make_state(spawned(server_.port(), marker));
    const int code = run(state, [&, window = state.window.window()](const window_events::EventLoopProxy&) {
        // GTK calls belong on the main thread; closing the window stops the spawned engine and
        // ends the loop with 0.
        gtk_support::post_to_main([window] { gtk_window_close(window); });
        EXPECT_TRUE(test_support::wait_until([&] { return stopped(marker); }, LIMIT));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stopped(marker));
    EXPECT_FALSE(state.engine.has_value());
}

TEST_F(EventHandler, AFailedRestartRepliesItsErrorAndKeepsTheLoopWithoutAnEngine) {
    const auto marker = dir_ / "stopped";
    gui::GuiState state = make_state(spawned(server_.port(), marker));
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        auto [promise, future] = runtime::OneShot<update_store::RestartResult>::create();
        // Version, path of the running image and path of the downloaded one, in that order, as the
        // successful restart below reads back.
        update_store::RestartRequest request{"0.2.0", dir_ / "Tovra.AppImage", dir_ / "Tovra.AppImage.new"};
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Restart{std::move(promise), std::move(request)}}));
        const auto reply = future.wait_for(LIMIT);
        ASSERT_TRUE(reply.has_value());
        // With swap_app_layer as make_state left it, the reply holds an error, yet the engine is
        // already stopped.
        EXPECT_FALSE(reply->has_value());
        EXPECT_TRUE(stopped(marker));
        // The loop goes on: later events are still handled.
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Menu{"welcome"}}));
        EXPECT_TRUE(wait_for_target(server_, "/org/local/welcome"));
    });
    EXPECT_FALSE(state.engine.has_value());
}

TEST_F(EventHandler, ASuccessfulRestartSwapsWithoutTheEngineThenEndsWithZero) {
    const auto marker = dir_ / "stopped";
    gui::GuiState state = make_state(spawned(server_.port(), marker));
    std::optional<update_store::RestartRequest> swapped;
    bool engine_stopped_before = false;
    // Records whether the marker existed when the swap ran, proving the engine was stopped before
    // the swap.
    state.swap_app_layer = [&](const std::filesystem::path& data_dir, const update_store::RestartRequest& request) {
        engine_stopped_before = stopped(marker);
        EXPECT_EQ(data_dir, dir_.path());
        swapped = request;
        // A default RestartResult holds a value; the handler replies success and ends the loop
        // with 0.
        return update_store::RestartResult{};
    };
    const int code = run(state, [&](const window_events::EventLoopProxy& proxy) {
        auto [promise, future] = runtime::OneShot<update_store::RestartResult>::create();
        update_store::RestartRequest request{"0.2.0", dir_ / "Tovra.AppImage", dir_ / "Tovra.AppImage.new"};
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Restart{std::move(promise), std::move(request)}}));
        const auto reply = future.wait_for(LIMIT);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(reply->has_value());
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(engine_stopped_before);
    ASSERT_TRUE(swapped.has_value());
    EXPECT_EQ(swapped->version, "0.2.0");
    EXPECT_EQ(swapped->downloaded, dir_ / "Tovra.AppImage.new");
    EXPECT_FALSE(state.engine.has_value());
}

TEST_F(EventHandler, RelabelsMenuItemsInTheCurrentLanguage) {
    gui::GuiState state = make_state(reused(server_.port()));
    GtkWidget* item = gtk_menu_item_new_with_label("File");
    // A submenu entry keyed to the edit menu; sink takes the new item's floating reference.
    state.menu.push_back({text_table::TextKey::EditMenu, gui::MenuItemKind::Submenu,
                          gtk_support::GRef<GtkMenuItem>::sink(GTK_MENU_ITEM(item))});
    // The language is set before the loop so the relabel reads it, and put back afterwards for the
    // other tests.
    text_table::set_language(text_table::Language::Vietnamese);
    run(state, [&](const window_events::EventLoopProxy& proxy) {
        ASSERT_TRUE(proxy.send_event(UserEvent{UserEvent::Relabel{}}));
    });
    text_table::set_language(text_table::Language::English);
    // The label is read after the loop has handled the relabel, on the main thread again.
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), "Chỉnh sửa");
}

}  // namespace
