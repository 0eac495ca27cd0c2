// The page bridge in a real window showing the dev engine's page: its hello
// and update buttons reach the update driver's inbox, and its "Choose
// folder" button gets the answer of a fake zenity through the event loop.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "engine/supervisor.hpp"
#include "gui/event_loop.hpp"
#include "gui/main_window.hpp"
#include "gui/webview.hpp"
#include "gui_driver.hpp"
#include "ota/driver_msg.hpp"
#include "runtime/channel.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "window_policy/folder_picker.hpp"
#include "window_policy/navigation.hpp"
#include "window_policy/page_bridge.hpp"

namespace {

using ota::DriverMsg;
using window_events::UserEvent;

// Collects every "tovra-shell" event the page receives from now on, then
// clicks one of its buttons.
std::string click(const std::string& selector) {
    // clang-format off
    return "if(!window.__events){window.__events=[];"
           "addEventListener('tovra-shell',e=>__events.push(e.detail));}"
           "document.querySelector(\"" + selector + "\").click();'clicked'";
    // clang-format on
}

// Each test gets its own data directory, program directory, driver inbox and event loop, and
// open_page builds the engine, window and view on top of them. Members are destroyed in reverse
// order, so the view and web context go before the window, the engine and the loop.
class DevEnginePage : public testing::Test {
protected:
    // make_loop throws when no loop can be created, so no test body ever runs without a loop.
    DevEnginePage() : loop_(make_loop()) {}
    // The folder picker flag must be clear again after every test, so a test that leaves a picker
    // counted as open fails here even if its own checks passed.
    void TearDown() override { EXPECT_FALSE(window_policy::PICKER_BUSY.load()); }

    static gui::EventLoop make_loop() {
        auto loop = gui::EventLoop::create();
        if (!loop) throw std::runtime_error(loop.error());
        return std::move(*loop);
    }

    // The dev engine, and a window on its root page whose messages go to the bridge.
    void open_page() {
        // Starts or reuses an engine for this data directory from the dev engine directory. On
        // failure the error text is printed and the ASSERT returns from open_page, leaving no
        // view.
        auto engine = engine::ensure_engine(data_.path(), TOVRA_DEV_ENGINE_DIR);
        ASSERT_TRUE(engine.has_value()) << engine.error();
        engine_ = std::move(*engine);
        // One shared cell holds the engine's port, and both the bridge and the navigation rule
        // below read it.
        auto port = std::make_shared<std::atomic<std::uint16_t>>(engine_->port());
        gui::WebviewHandlers handlers;
        // The bridge sends driver messages into inbox_ and posts its replies through the loop
        // proxy. It looks for picker programs in fakes_' directory, so the zenity and kdialog
        // scripts a test installs are the ones it finds.
        handlers.on_page_message =
            window_policy::make_page_bridge(port, loop_.proxy(), inbox_.sender, fakes_.search_path());
        handlers.on_navigation = [port](const std::string& url, window_policy::NavFrame frame) {
            // The link callback ignores its argument, so a link meant for the browser opens
            // nothing in these tests.
            return window_policy::navigation_decision(url, port->load(), frame, [](const std::string&) {});
        };
        // New windows and downloads are refused outright; only the page and its messages matter
        // here.
        handlers.on_new_window = [](const std::string&) { return window_policy::NavDecision::Refuse; };
        handlers.on_download_started = [](const std::string&, std::filesystem::path&) {
            return window_policy::NavDecision::Refuse;
        };
        window_ = std::make_unique<gui::MainWindow>(gui::MainWindow::create(loop_, std::nullopt));
        context_ = gui::create_web_context(data_.path());
        // The view starts on the engine's root page at the loopback address.
        auto view = gui::create_webview(window_->box(), gui::prepare_webview(context_.get()),
                                        "http://127.0.0.1:" + std::to_string(engine_->port()) + "/", handlers);
        ASSERT_TRUE(view.has_value()) << view.error();
        view_ = std::move(*view);
    }

    // Runs the window while `drive` acts; Eval events run in the page as in the app.
    void run(const std::function<void()>& drive) {
        // run_loop gets both the event handler and `drive`, and `drive` is where each test clicks
        // and waits.
        gui_test::run_loop(
            loop_,
            [&](UserEvent& event) {
                // Only Eval events are acted on, by running their script in the view; every other
                // kind is dropped.
                if (auto* eval = std::get_if<UserEvent::Eval>(&event.value))
                    gui::evaluate_script(view_.get(), eval->script);
            },
            drive);
    }

    // Waits up to gui_test::LIMIT. A timeout gives nullopt, so an EXPECT_EQ against a message
    // fails instead of hanging.
    std::optional<DriverMsg> next_message() {
        auto message = inbox_.receiver.recv_until(std::chrono::steady_clock::now() + gui_test::LIMIT);
        if (!message) return std::nullopt;
        return std::move(*message);
    }

    // Polls the page's collected events until their JSON text equals `json` exactly, so order, key
    // order and any extra event all count. Returns false after LIMIT.
    bool page_events_become(const std::string& json) {
        return test_support::wait_until(
            [&] { return gui_test::evaluate(view_.get(), "JSON.stringify(window.__events)") == json; },
            gui_test::LIMIT);
    }

    test_support::TempDir data_;
    test_support::FakePrograms fakes_;
    runtime::Channel<DriverMsg> inbox_ = runtime::Channel<DriverMsg>::create();
    gui::EventLoop loop_;
    // Empty until open_page succeeds.
    std::optional<engine::EngineHandle> engine_;
    std::unique_ptr<gui::MainWindow> window_;
    gtk_support::GRef<WebKitWebContext> context_;
    gtk_support::GRef<WebKitWebView> view_;
};

TEST_F(DevEnginePage, SaysHelloAndItsUpdateButtonsReachTheDriver) {
    open_page();
    run([&] {
        // The page's first message after loading is Hello.
        EXPECT_EQ(next_message(), (DriverMsg{DriverMsg::Ui{ota::UiIn::Hello}}));
        // Each button is found by its data-t value and must produce exactly its own UiIn code as
        // the next message.
        for (const auto& [button, code] : {std::pair{"check", ota::UiIn::Check},
                                           {"update", ota::UiIn::Update},
                                           {"restart", ota::UiIn::Restart},
                                           {"later", ota::UiIn::Later}}) {
            // click's script ends with the string 'clicked', so getting that value back shows the
            // button was found and clicked without throwing.
            EXPECT_EQ(gui_test::evaluate(view_.get(), click(std::string("button[data-t='") + button + "']")),
                      "clicked");
            EXPECT_EQ(next_message(), (DriverMsg{DriverMsg::Ui{code}})) << button;
        }
    });
}

TEST_F(DevEnginePage, ChooseFolderGetsTheFolderZenityPrinted) {
    // The script prints a path with a trailing slash and a newline. The page gets /home/u/Designs,
    // so both are dropped on the way.
    fakes_.install("zenity", "printf '/home/u/Designs/\\n'");
    // kdialog is also installed, so the test can show that zenity is the one used.
    fakes_.install("kdialog");
    open_page();
    run([&] {
        ASSERT_TRUE(next_message().has_value());  // the page has loaded and said hello
        EXPECT_EQ(gui_test::evaluate(view_.get(), click("#choose-folder")), "clicked");
        // The first picker request carries id 1.
        EXPECT_TRUE(page_events_become(R"([{"t":"folder","id":1,"path":"/home/u/Designs"}])"));
        // #last shows the detail of the newest event as JSON text.
        EXPECT_EQ(gui_test::evaluate(view_.get(), "document.getElementById('last').textContent"),
                  R"({"t":"folder","id":1,"path":"/home/u/Designs"})");
    });
    // zenity ran once and was asked for a directory with this title.
    EXPECT_EQ(fakes_.calls("zenity"), (std::vector<test_support::FakePrograms::Args>{
                                          {"--file-selection", "--directory", "--title", "Choose a folder"}}));
    EXPECT_TRUE(fakes_.calls("kdialog").empty());
}

TEST_F(DevEnginePage, ACancelledPickerAnswersWithANullPath) {
    // A nonzero exit counts as a cancel and gives a null path.
    fakes_.install("zenity", "exit 1");
    open_page();
    run([&] {
        ASSERT_TRUE(next_message().has_value());
        EXPECT_EQ(gui_test::evaluate(view_.get(), click("#choose-folder")), "clicked");
        EXPECT_TRUE(page_events_become(R"([{"t":"folder","id":1,"path":null}])"));
    });
}

TEST_F(DevEnginePage, ASecondRequestWhileThePickerIsOpenIsAnsweredAtOnce) {
    const auto fifo = fakes_.dir() / "answer.fifo";
    // A named pipe lets the test keep the picker open until it writes the answer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // cat blocks reading the pipe until the test writes to it and closes it, so zenity stays
    // running until then.
    fakes_.install("zenity", "/bin/cat \"$FAKE_DIR/answer.fifo\"");
    open_page();
    run([&] {
        ASSERT_TRUE(next_message().has_value());
        EXPECT_EQ(gui_test::evaluate(view_.get(), click("#choose-folder")), "clicked");
        // Opening the pipe waits until the fake zenity has it open: the picker is up.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        // A second click while the first picker is still up.
        EXPECT_EQ(gui_test::evaluate(view_.get(), click("#choose-folder")), "clicked");
        // The second request is answered at once with id 2 and a null path, before the first
        // answer exists.
        EXPECT_TRUE(page_events_become(R"([{"t":"folder","id":2,"path":null}])"));
        // 14 bytes are the 13 characters of /home/u/First plus the newline. Closing the writer
        // ends cat, so zenity exits and the first request is answered.
        ASSERT_EQ(::write(writer, "/home/u/First\n", 14), 14);
        ::close(writer);
        // The first answer arrives after the second and still carries its own id 1.
        EXPECT_TRUE(
            page_events_become(R"([{"t":"folder","id":2,"path":null},{"t":"folder","id":1,"path":"/home/u/First"}])"));
    });
    // The second request never started zenity.
    EXPECT_EQ(fakes_.calls("zenity").size(), 1u);
}

}  // namespace
