// The main webview as built: the settings, policies and web context the
// engine's web interface relies on.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/webview.hpp"
#include "gui_driver.hpp"
#include "support/gtk_main_loop.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

// Every set_enable_preedit call on WebKit's own input method contexts,
// recorded while an instance lives.
class PreeditCalls {
public:
    // Builds a throwaway view only to reach the class of its input method context, then swaps that
    // class's set_enable_preedit for record. The class is shared, so every context of that class
    // made while this object lives goes through record.
    PreeditCalls() {
        // Sinking the floating reference lets the unref below destroy the probe.
        GtkWidget* probe = g_object_ref_sink(webkit_web_view_new());
        klass_ =
            WEBKIT_INPUT_METHOD_CONTEXT_GET_CLASS(webkit_web_view_get_input_method_context(WEBKIT_WEB_VIEW(probe)));
        // The previous function is kept so record can still call it and the destructor can put it
        // back.
        original_ = std::exchange(klass_->set_enable_preedit, record);
        g_object_unref(probe);
    }
    // Restores the class function and empties the list, so the next test starts with nothing
    // recorded.
    ~PreeditCalls() {
        klass_->set_enable_preedit = original_;
        calls().clear();
    }
    // Copies are deleted because a second destructor would restore and clear a second time.
    PreeditCalls(const PreeditCalls&) = delete;
    PreeditCalls& operator=(const PreeditCalls&) = delete;

    // What was last asked of `context`, if anything.
    static std::optional<bool> last_for(WebKitInputMethodContext* context) {
        std::optional<bool> last;
        for (const auto& [called, enabled] : calls())
            if (called == context) last = enabled;
        return last;
    }

private:
    using SetEnablePreedit = void (*)(WebKitInputMethodContext*, gboolean);

    // A function-local static that record can reach, since record is a plain C function pointer
    // with no instance to hold the list.
    static std::vector<std::pair<WebKitInputMethodContext*, bool>>& calls() {
        static std::vector<std::pair<WebKitInputMethodContext*, bool>> list;
        return list;
    }
    // Records the call, then passes it on so WebKit behaves as it would without the hook.
    static void record(WebKitInputMethodContext* context, gboolean enabled) {
        calls().emplace_back(context, enabled != FALSE);
        if (original_) original_(context, enabled);
    }

    WebKitInputMethodContextClass* klass_ = nullptr;
    // Static for the same reason as calls(): record must reach it without an instance.
    static inline SetEnablePreedit original_ = nullptr;
};

// Builds views the way the app does, inside a box and a web context rooted in a fresh temporary
// directory. The fixture keeps the box and context alive for the whole test.
class Webview : public testing::Test {
protected:
    // No test here can run without GTK.
    void SetUp() override { ASSERT_TRUE(test_support::gtk_ready()); }

    // Handlers default to allowing everything. A view that cannot be built throws and fails the
    // test.
    gtk_support::GRef<WebKitWebView> build(gui::WebviewHandlers handlers = gui_test::allow_everything()) {
        // sink takes ownership of the floating box, so box_ holds the only reference.
        box_ = gtk_support::GRef<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        // Kept in context_ so tests can read its website data manager.
        context_ = gui::create_web_context(dir_.path());
        auto view = gui::create_webview(GTK_BOX(box_.get()), gui::prepare_webview(context_.get()), "about:blank",
                                        std::move(handlers));
        if (!view) throw std::runtime_error(view.error());
        return std::move(*view);
    }

    test_support::TempDir dir_;
    gtk_support::GRef<GtkWidget> box_;
    gtk_support::GRef<WebKitWebContext> context_;
};

TEST_F(Webview, TurnsOffTheInputMethodPreedit) {
    // Must exist before build, so the preedit call made while the view is created is recorded.
    PreeditCalls preedit;
    gtk_support::GRef<WebKitWebView> view = build();
    WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view.get());
    ASSERT_NE(context, nullptr);
    // The expected value is false, not nullopt: the view turned preedit off rather than never
    // touching it.
    EXPECT_EQ(PreeditCalls::last_for(context), false);
}

TEST_F(Webview, HasTheSettingsAndPoliciesTheWebInterfaceReliesOn) {
    gtk_support::GRef<WebKitWebView> view = build();
    WebKitSettings* settings = webkit_web_view_get_settings(view.get());
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
    EXPECT_FALSE(webkit_settings_get_javascript_can_access_clipboard(settings));
    EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
    EXPECT_TRUE(webkit_settings_get_enable_webgl(settings));
    EXPECT_TRUE(webkit_settings_get_enable_webaudio(settings));
    EXPECT_TRUE(webkit_settings_get_enable_page_cache(settings));
    EXPECT_EQ(webkit_website_policies_get_autoplay_policy(webkit_web_view_get_website_policies(view.get())),
              WEBKIT_AUTOPLAY_ALLOW);
    // The view is not ephemeral, so its data goes into the directories checked next.
    EXPECT_FALSE(webkit_web_view_is_ephemeral(view.get()));
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_.get());
    // Website data lives in <dir>/webview and its cache in <dir>/webview/cache.
    EXPECT_STREQ(webkit_website_data_manager_get_base_data_directory(data), (dir_ / "webview").c_str());
    EXPECT_STREQ(webkit_website_data_manager_get_base_cache_directory(data), (dir_ / "webview/cache").c_str());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view.get())));
}

// Each download the server offers is called same.bin; /broken breaks off
// long before its announced length.
test_support::Reply offer_download(const test_support::Request& request) {
    // /broken announces 100000 bytes but sends only the 7 of "partial", so that download fails.
    if (request.target == "/broken") {
        return test_support::Reply::raw(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"same.bin\"\r\nContent-Length: 100000\r\n\r\npartial");
    }
    // The body names the request path, so each saved file shows which download wrote it.
    return test_support::Reply::http(
        200, "body of " + request.target,
        {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment; filename=\"same.bin\""}});
}

// Four downloads suggest the same file name at once. Each must end up in its own file, and the
// failed one must leave no file behind.
TEST_F(Webview, DownloadsStartedTogetherKeepTheirOwnFilesAndAFailedOneGivesItsNameBack) {
    test_support::LoopbackServer server(offer_download);
    const std::filesystem::path folder = dir_ / "downloads";
    gui::WebviewHandlers handlers = gui_test::allow_everything();
    // download_target picks the file in the downloads folder. With no target the download is
    // refused; otherwise its destination is replaced.
    handlers.on_download_started = [folder](const std::string&, std::filesystem::path& destination) {
        auto target = window_policy::download_target(folder, folder, destination);
        if (!target) return gui::NavDecision::Refuse;
        destination = *target;
        return gui::NavDecision::Allow;
    };
    gtk_support::GRef<WebKitWebView> view = build(std::move(handlers));

    // All four start in one turn of the main loop, before any has a name.
    int finished = 0;
    std::vector<gtk_support::GRef<WebKitDownload>> downloads;
    for (const char* path : {"/a", "/broken", "/b", "/c"}) {
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
        // adopt takes the reference that webkit_web_view_download_uri returns, so the vector keeps
        // each download alive.
        downloads.push_back(
            gtk_support::GRef<WebKitDownload>::adopt(webkit_web_view_download_uri(view.get(), url.c_str())));
        // The unary plus turns the captureless lambda into a plain function pointer, and the
        // swapped connection passes &finished as its first argument.
        g_signal_connect_swapped(downloads.back().get(), "finished", G_CALLBACK(+[](int* count) { ++*count; }),
                                 &finished);
    }
    ASSERT_TRUE(test_support::iterate_until([&] { return finished == 4; }, gui_test::LIMIT));

    // Which of the four names the broken one had depends on the order the
    // answers came in; it is gone, and the other three hold their own bodies.
    const std::set<std::string> names = {"same.bin", "same (2).bin", "same (3).bin", "same (4).bin"};
    std::multiset<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Every file left in the folder must carry one of those names.
        EXPECT_TRUE(names.contains(entry.path().filename().string())) << entry.path();
        contents.insert(test_support::read_file(entry.path()));
    }
    // Exactly three bodies remain, so the broken download's file is gone and no file was shared or
    // overwritten.
    EXPECT_EQ(contents, (std::multiset<std::string>{"body of /a", "body of /b", "body of /c"}));
}

}  // namespace

namespace {

// Another loopback address stands for the rest of the network.
class WebviewFrames : public Webview {
protected:
    std::string page_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(pages_.port()) + path;
    }
    std::string elsewhere_url(const std::string& path) const {
        return "http://127.0.0.2:" + std::to_string(elsewhere_.port()) + path;
    }

    // Runs the loop until the page posted `count` messages.
    bool messages_arrive(std::size_t count) {
        // True once `count` messages have been posted; false after LIMIT.
        return test_support::iterate_until([&] { return messages_.size() >= count; }, gui_test::LIMIT);
    }

    // Each server answers through a std::function member, so a test sets the page bodies by
    // replacing elsewhere_page and engine_page before loading.
    test_support::LoopbackServer elsewhere_{
        [this](const test_support::Request& request) {
            return test_support::Reply::http(200, elsewhere_page(request), {{"Content-Type", "text/html"}});
        },
        "127.0.0.2"};
    test_support::LoopbackServer pages_{[this](const test_support::Request& request) {
        return test_support::Reply::http(200, engine_page(request), {{"Content-Type", "text/html"}});
    }};
    // Both default to an empty body.
    std::function<std::string(const test_support::Request&)> elsewhere_page = [](const auto&) { return ""; };
    std::function<std::string(const test_support::Request&)> engine_page = [](const auto&) { return ""; };
    std::vector<std::string> messages_;
};

// Frames of every kind try the handler directly; only the main frame's
// window.ipc reaches the shell.
TEST_F(WebviewFrames, ThePageBridgeHearsOnlyTheMainFrame) {
    // Inside a frame, the script calls the message handler directly, swallows any error, then
    // tells its parent it tried.
    const std::string post_directly =
        "<script>try{window.webkit.messageHandlers.ipc.postMessage('from a frame')}catch(e){}"
        "parent.postMessage('tried','*')</script>";
    elsewhere_page = [post_directly](const auto&) { return post_directly; };
    // The main page posts 'main' at once, and 'all frames tried' once all three frames have
    // reported.
    engine_page = [&](const auto&) {
        // The script as a single-quoted attribute's value and in a data: address.
        const auto quoted = [&](const std::string& quote) {
            std::string text = post_directly;
            // The replacement text holds no single quote, so the loop ends once all quotes are
            // replaced.
            for (std::size_t at; (at = text.find('\'')) != std::string::npos;) text.replace(at, 1, quote);
            return text;
        };
        // clang-format off
        return "<script>let tried=0;addEventListener('message',e=>{if(e.data==='tried'&&++tried===3)"
               "window.ipc.postMessage('all frames tried')});window.ipc.postMessage('main')</script>"
               "<iframe src='" + elsewhere_url("/frame") + "'></iframe>"
               "<iframe srcdoc='" + quoted("&#39;") + "'></iframe>"
               "<iframe src='data:text/html," + quoted("%27") + "'></iframe>";
        // clang-format on
    };
    gui::WebviewHandlers handlers = gui_test::allow_everything();
    handlers.on_page_message = [this](const window_policy::PageMessage& message) { messages_.push_back(message.text); };
    auto view = build(std::move(handlers));
    gui::load_url(view.get(), page_url("/"));
    ASSERT_TRUE(messages_arrive(2));
    // Only the two main frame messages arrived, in order; none of the frames' direct posts reached
    // on_page_message.
    EXPECT_EQ(messages_, (std::vector<std::string>{"main", "all frames tried"}));
}

// The main window's own rule: a frame that embeds a web page neither opens
// the browser nor loads it, while srcdoc frames and the engine's pages load
// and the main frame's web links still go to the browser.
TEST_F(WebviewFrames, EmbeddedPagesStayEmptyAndOpenNothing) {
    // The engine serves "inner" for /inner and the test page for every other path.
    engine_page = [&](const test_support::Request& request) -> std::string {
        if (request.target == "/inner") return "inner";
        // clang-format off
        return "<iframe id='web' src='" + elsewhere_url("/embed") + "'></iframe>"
               "<iframe id='srcdoc' srcdoc='srcdoc'></iframe><iframe id='inner' src='/inner'></iframe>"
               "<script>addEventListener('load',()=>{const text=id=>document.getElementById(id)"
               ".contentDocument.body.textContent;window.ipc.postMessage(text('srcdoc')+','+text('inner'));"
               "location.href='" + elsewhere_url("/link") + "'})</script>";
        // clang-format on
    };
    std::vector<std::string> opened;
    const auto port = pages_.port();
    gui::WebviewHandlers handlers = gui_test::allow_everything();
    handlers.on_page_message = [this](const window_policy::PageMessage& message) { messages_.push_back(message.text); };
    // Links that the rule sends to the browser are recorded in `opened` instead.
    handlers.on_navigation = [&opened, port](const std::string& url, window_policy::NavFrame frame) {
        return window_policy::navigation_decision(url, port, frame,
                                                  [&opened](const std::string& link) { opened.push_back(link); });
    };
    // frame_decides judges frame loads against the engine's port.
    handlers.frame_decides = [port](const std::string& url) { return window_policy::frame_decides(url, port); };
    auto view = build(std::move(handlers));
    gui::load_url(view.get(), page_url("/"));
    ASSERT_TRUE(messages_arrive(1));
    // The srcdoc frame and the engine's own /inner frame both loaded their text.
    EXPECT_EQ(messages_, std::vector<std::string>{"srcdoc,inner"});
    ASSERT_TRUE(test_support::iterate_until([&] { return !opened.empty(); }, gui_test::LIMIT));
    // Only the main frame's link went to the browser; the embedded page was not opened.
    EXPECT_EQ(opened, std::vector<std::string>{elsewhere_url("/link")});
    EXPECT_TRUE(elsewhere_.requests().empty());
}

}  // namespace
