// The policy of views that show pages only to the program, in a real view.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "gtk_support/eval_js.hpp"
#include "gtk_support/gobject_ref.hpp"
#include "gtk_support/offscreen_policy.hpp"
#include "support/gtk_main_loop.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;
using gtk_support::GRef;
using test_support::Reply;
using test_support::Request;

// The page offers a file of a type WebKit cannot show, an attachment of one
// it can, a page the rule refuses, and a window.
Reply offering_page(const Request& request) {
    // An octet-stream attachment: the server sees the request, but the policy must keep it from
    // becoming a download, since the test expects zero downloads.
    if (request.target == "/file") {
        return Reply::http(200, "data",
                           {{"Content-Type", "application/octet-stream"},
                            {"Content-Disposition", "attachment; filename=\"file.bin\""}});
    }
    // Plain text WebKit could display, but sent as an attachment; the view must neither save it
    // nor leave the root page for it.
    if (request.target == "/text") {
        return Reply::http(200, "text",
                           {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"a.txt\""}});
    }
    // The rule refuses this path before any request goes out, which is why the server's targets
    // never list "/refused".
    if (request.target == "/refused") return Reply::http(200, "refused", {{"Content-Type", "text/html"}});
    return Reply::http(200, "<html><body>page</body></html>", {{"Content-Type", "text/html"}});
}

// The rule handed to the policy: every URL passes except one ending in "/refused".
bool allowed(std::string_view url) { return !url.ends_with("/refused"); }

// Forwards each decide-policy signal to decide_offscreen_policy with the rule above, and gives its
// answer back to the signal as it is.
gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) noexcept {
    return gtk_support::decide_offscreen_policy(decision, type, allowed);
}

// Evaluates in the page and runs the loop until the answer is in.
std::string evaluate(WebKitWebView* view, const std::string& script) {
    std::optional<std::string> answer;
    // A failed evaluation stores its error text instead, so answer is set either way and the wait
    // below can end.
    gtk_support::eval_js(view, script,
                         [&](runtime::Result<std::string> value) { answer = value.value_or(value.error()); });
    // eval_js answers through the main loop, so the loop must be run here; on a timeout the result
    // is an empty string.
    EXPECT_TRUE(test_support::iterate_until([&] { return answer.has_value(); }, 10s));
    return answer.value_or("");
}

TEST(OffscreenPolicy, GoesOnlyWhereTheRuleAllowsAndOpensNoWindowAndSavesNoDownload) {
    ASSERT_TRUE(test_support::gtk_ready());
    test_support::LoopbackServer server(offering_page);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    auto context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    int downloads = 0;
    // Unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK; each
    // download is counted through data and cancelled at once.
    const auto count_and_cancel = +[](WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
        ++*static_cast<int*>(data);
        webkit_download_cancel(download);
    };
    g_signal_connect(context.get(), "download-started", G_CALLBACK(count_and_cancel), &downloads);
    // A new web view is a GtkWidget with a floating reference, which sink takes over.
    auto view = GRef<WebKitWebView>::sink(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr)));
    g_signal_connect(view.get(), "decide-policy", G_CALLBACK(decide), nullptr);
    webkit_web_view_load_uri(view.get(), (base + "/").c_str());
    ASSERT_TRUE(test_support::iterate_until([&] { return !webkit_web_view_is_loading(view.get()); }, 20s));

    // A refused new window makes window.open return null, and no request for "/opened" reaches the
    // server.
    EXPECT_EQ(evaluate(view.get(), "String(window.open('" + base + "/opened'))"), "null");
    evaluate(view.get(), "location.href = '/refused'; 0");
    evaluate(view.get(), "location.href = '/file'; 0");
    // Two requests, "/" and "/file", mean the refused navigation was dropped and the one to
    // "/file" went out.
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    EXPECT_TRUE(test_support::iterate_until([&] { return !webkit_web_view_is_loading(view.get()); }, 10s));
    evaluate(view.get(), "location.href = '/text'; 0");
    ASSERT_TRUE(server.wait_for_requests(3, 10s));
    EXPECT_TRUE(test_support::iterate_until([&] { return !webkit_web_view_is_loading(view.get()); }, 10s));
    // Neither the refused page nor either attachment replaced the page, so the view still shows
    // "/".
    EXPECT_EQ(evaluate(view.get(), "location.pathname"), "/");
    EXPECT_EQ(downloads, 0);
    std::vector<std::string> targets;
    for (const auto& request : server.requests()) targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/", "/file", "/text"}));
}

}  // namespace
