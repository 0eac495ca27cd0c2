/*
 * Checks that gui::EventLoop hands user events to the handler on the main thread in the order they
 * were posted. The events may come from before the loop runs or from another thread. Once
 * run_until_exit returns, the proxy refuses new events and hands each one back. The loop also lets
 * go of the handler and of events still queued, and it turns a window's close request into a
 * CloseRequested event. Each test builds its own loop with make_loop, and run_until_exit returns
 * whatever code the handler passed to flow.exit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtk_support/main_thread.hpp"
#include "gui/event_loop.hpp"

namespace {

using namespace std::chrono_literals;

// Turns a failed create into an exception carrying its error text, so a test stops there instead
// of reading an empty result.
gui::EventLoop make_loop() {
    auto loop = gui::EventLoop::create();
    if (!loop) throw std::runtime_error(loop.error());
    return std::move(*loop);
}

// Wraps an id in a Menu user event, the only kind MenuRecorder records.
window_events::UserEvent menu(std::string id) {
    return window_events::UserEvent{window_events::UserEvent::Menu{std::move(id)}};
}

// Collects menu ids; ends the loop with `code` once `count` arrived.
struct MenuRecorder {
    std::vector<std::string> ids;
    // Stays true only while every handler call so far ran on the main thread with the main loop
    // running; one call elsewhere clears it for good.
    bool all_on_main_loop = true;

    // The closure captures this, so the recorder must outlive run_until_exit. For example,
    // handler(3, 7) asks the loop to wait on each event and calls flow.exit(7) right after the
    // third id is appended.
    gui::EventHandler handler(std::size_t count, int code) {
        return [this, count, code](gui::LoopEvent event, gui::ControlFlow& flow) {
            flow.wait();
            all_on_main_loop = all_on_main_loop && runtime::is_main_thread() && runtime::runs_main_loop();
            if (auto* user = std::get_if<window_events::UserEvent>(&event)) {
                if (auto* item = std::get_if<window_events::UserEvent::Menu>(&user->value)) ids.push_back(item->id);
            }
            if (ids.size() == count) flow.exit(code);
        };
    }
};

TEST(EventLoop, DeliversEventsPostedBeforeItRunsInTheirOrder) {
    gui::EventLoop loop = make_loop();
    window_events::EventLoopProxy proxy = loop.proxy();
    ASSERT_TRUE(proxy.send_event(menu("a")));
    ASSERT_TRUE(proxy.send_event(menu("b")));
    // The third send comes from another thread, but the join finishes before the loop starts, so
    // the queue already holds a, b, c in that order.
    std::thread([&] { ASSERT_TRUE(proxy.send_event(menu("c"))); }).join();
    MenuRecorder recorder;
    EXPECT_EQ(loop.run_until_exit(recorder.handler(3, 7)), 7);
    EXPECT_EQ(recorder.ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EventLoop, HandsEventsFromAnotherThreadToTheMainThreadOneByOneInOrder) {
    gui::EventLoop loop = make_loop();
    // The poster sends while the main thread runs the loop, so the order is checked under
    // concurrency and not just for a queue filled beforehand.
    std::thread poster([proxy = loop.proxy()] {
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(proxy.send_event(menu(std::to_string(i))));
    });
    MenuRecorder recorder;
    EXPECT_EQ(loop.run_until_exit(recorder.handler(200, 0)), 0);
    // The loop exits only after the 200th id, so every send has already returned before this join.
    poster.join();
    ASSERT_EQ(recorder.ids.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(recorder.ids[i], std::to_string(i));
    EXPECT_TRUE(recorder.all_on_main_loop);
}

TEST(EventLoop, GivesTheEventBackOnceTheLoopHasEnded) {
    gui::EventLoop loop = make_loop();
    window_events::EventLoopProxy proxy = loop.proxy();
    ASSERT_TRUE(proxy.send_event(menu("quit")));
    MenuRecorder recorder;
    ASSERT_EQ(loop.run_until_exit(recorder.handler(1, 0)), 0);
    // After the loop has ended, send_event fails and its error holds the refused event, so its
    // link can be read back.
    auto refused = proxy.send_event(window_events::UserEvent{window_events::UserEvent::OpenLink{"tovra://settings"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<window_events::UserEvent::OpenLink>(refused.error().value).link, "tovra://settings");
    window_events::UiProxy ui(proxy);
    EXPECT_EQ(ui.send(menu("about")), runtime::fail("the app is closing"));
}

TEST(EventLoop, DropsTheHandlerAndWhatIsStillQueuedWhenItEnds) {
    gui::EventLoop loop = make_loop();
    window_events::EventLoopProxy proxy = loop.proxy();
    // The promise goes into a StopEngine event queued behind "quit". The handler exits on the
    // first event, so StopEngine is never handled.
    auto [promise, future] = runtime::OneShot<bool>::create();
    ASSERT_TRUE(proxy.send_event(menu("quit")));
    ASSERT_TRUE(proxy.send_event(window_events::UserEvent{window_events::UserEvent::StopEngine{std::move(promise)}}));
    auto owned = std::make_shared<int>(0);
    // The handler holds a copy of owned, and use_count 1 afterwards shows the loop destroyed its
    // copy of the handler.
    const int code = loop.run_until_exit([owned](gui::LoopEvent, gui::ControlFlow& flow) { flow.exit(3); });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(owned.use_count(), 1);
    // Closed shows the queued StopEngine event was destroyed together with its promise, without
    // ever being answered.
    EXPECT_EQ(future.wait_for(0s), std::unexpected(runtime::RecvError::Closed));
}

TEST(EventLoop, TurnsTheWindowsCloseRequestIntoAnEvent) {
    gui::EventLoop loop = make_loop();
    GtkWidget* window = gtk_application_window_new(loop.application());
    // The extra reference keeps the window object alive until the end of the test, whatever
    // happens to it inside the loop.
    g_object_ref(window);
    loop.watch_close_requests(GTK_WINDOW(window));
    gtk_widget_show(window);
    // The close is posted to the main thread, so it only runs once run_until_exit is turning the
    // loop.
    gtk_support::post_to_main([window] { gtk_window_close(GTK_WINDOW(window)); });
    bool closed = false;
    const int code = loop.run_until_exit([&](gui::LoopEvent event, gui::ControlFlow& flow) {
        // The handler exits on the first event it sees, so closed tells whether that first event
        // was the close request.
        closed = std::holds_alternative<gui::CloseRequested>(event);
        flow.exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(closed);
    // The handler decides: GTK did not destroy the window.
    EXPECT_TRUE(gtk_widget_get_visible(window));
    gtk_widget_destroy(window);
    g_object_unref(window);
}

}  // namespace
