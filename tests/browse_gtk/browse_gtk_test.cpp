/*
 * Tests run_browse against GTK workers whose page loader is replaced by load_test_page, so every
 * address shows the same fixed HTML at that address's origin. browse runs one operation with the
 * main loop turning, then waits until browse_gtk reports no open pages, so no page carries over
 * into the next test. Tests that need real navigation add loopback or self-signed TLS servers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browse_gtk/browse_pages.hpp"
#include "render_gtk/gtk_workers.hpp"
#include "render_shell/browse_op.hpp"
#include "support/gtk_main_loop.hpp"
#include "support/loopback_server.hpp"
#include "support/tls_server.hpp"

namespace {

using namespace std::chrono_literals;
using render_shell::BrowseRequest;
using Json = nlohmann::ordered_json;

// The network is out of reach: every page gets this HTML under its own
// https address, so scripts run at the stock-photo site's origin.
constexpr const char* PAGE_HTML =
    "<html><head><title>Free photos</title></head><body><h1>Mountains</h1><p>Snow at dawn</p></body></html>";

// Counts loads so a test can tell that a page opened after its operation had already ended.
int pages_loaded = 0;  // main thread only

void load_test_page(WebKitWebView* view, const std::string& url) {
    ++pages_loaded;
    webkit_web_view_load_html(view, PAGE_HTML, url.c_str());
}

class BrowsePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::gtk_ready());
        render_gtk::WorkerOptions options;
        options.load_browse_page = load_test_page;
        workers_ = render_gtk::GtkWorkers::create(options);
    }

    // The default is five seconds; scripts that must outlast the page's empty first document pass
    // a longer timeout.
    render_shell::BrowseResult browse(std::string script, std::uint64_t timeout_ms = 5000,
                                      render_shell::BrowseTimings timings = {}) {
        const BrowseRequest request{"https://www.pexels.com/search/mountain/", std::move(script), timeout_ms};
        auto result =
            test_support::beside_main_loop([&] { return render_shell::run_browse(*workers_, request, timings); });
        // Every page the operation opened must close within five seconds of its answer.
        EXPECT_TRUE(test_support::iterate_until([] { return browse_gtk::open_browse_pages() == 0; }, 5s));
        return result;
    }

    std::shared_ptr<render_gtk::GtkWorkers> workers_;
};

TEST_F(BrowsePage, AnswersTheScriptsValueAndTheTitle) {
    const auto result =
        browse("return { heading: document.querySelector('h1').textContent, origin: location.origin };");
    EXPECT_EQ(render_shell::browse_result_json(result),
              R"({"ok":true,"value":{"heading":"Mountains","origin":"https://www.pexels.com"},"title":"Free photos"})");
}

TEST_F(BrowsePage, TakesZeroAsAValue) {
    const auto result = browse("await new Promise((r) => setTimeout(r, 50)); return 0;");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, Json(0));
}

TEST_F(BrowsePage, ReRunsAScriptThatFindsNothing) {
    // Counted on the page only: the first runs may meet the empty document
    // that precedes it, however long the page takes to come.
    const auto result = browse(
        "if (!document.querySelector('h1')) return []; window.runs = (window.runs || 0) + 1; "
        "return window.runs < 2 ? [] : window.runs;",
        20000);
    // Two runs on the loaded page show that an empty array counts as nothing found and the script
    // is run again.
    EXPECT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_EQ(result.value, Json(2));
}

// With nothing found by the deadline, the result is a timeout whose text is the page's visible
// text, with the heading and the paragraph separated by a blank line.
TEST_F(BrowsePage, AnswersWhatThePageShowsWhenTimeRunsOutWithNothingFound) {
    const auto result = browse("return [];", 3500);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "timeout");
    EXPECT_EQ(result.error, "nothing yet");
    EXPECT_EQ(result.text, "Mountains\n\nSnow at dawn");
}

TEST_F(BrowsePage, ReportsWhatTheScriptThrew) {
    const auto result = browse("throw new Error('no photos');", 3000);
    EXPECT_EQ(result.error, "no photos");
}

TEST_F(BrowsePage, StaysOnThePageWhenItTriesToLeaveOrOpenWindows) {
    test_support::LoopbackServer server(
        [](const test_support::Request&) { return test_support::Reply::http(200, "x"); });
    const std::string http_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // The first runs may meet the empty document that precedes the page.
    const auto result = browse(
        "if (!document.querySelector('h1')) return null; const opened = window.open('https://www.pexels.com/other'); "
        "location.href = '" +
        http_url + "'; await new Promise((r) => setTimeout(r, 300)); return [String(opened), location.href];");
    // window.open gives null and the address stays the same, while the empty request log below
    // shows the http page was never requested.
    EXPECT_EQ(result.value, Json::parse(R"(["null","https://www.pexels.com/search/mountain/"])"));
    EXPECT_TRUE(server.requests().empty());
}

// Browse pages trust the test's self-signed servers while this lives.
class TrustedTestCertificates {
public:
    TrustedTestCertificates() { set(WEBKIT_TLS_ERRORS_POLICY_IGNORE); }
    // The policy is set on the shared browse web context, so it is put back to failing on
    // destruction for the tests that follow.
    ~TrustedTestCertificates() { set(WEBKIT_TLS_ERRORS_POLICY_FAIL); }
    TrustedTestCertificates(const TrustedTestCertificates&) = delete;
    TrustedTestCertificates& operator=(const TrustedTestCertificates&) = delete;

private:
    static void set(WebKitTLSErrorsPolicy policy) {
        webkit_website_data_manager_set_tls_errors_policy(
            webkit_web_context_get_website_data_manager(browse_gtk::browse_web_context()), policy);
    }
};

// Only the requested address is held to the allowed domains: the sites
// redirect through other https hosts, and the page follows.
TEST_F(BrowsePage, FollowsARedirectToAnotherHttpsHost) {
    const TrustedTestCertificates trusted;
    test_support::SelfSignedTlsServer photos({"<html><body>photo</body></html>", "text/html", {}, 200});
    const std::string photo_url = "https://localhost:" + std::to_string(photos.port()) + "/photo";
    test_support::SelfSignedTlsServer redirect({"", "text/plain", {{"Location", photo_url}}, 302});
    // Leaves the first page once, then answers on the page it ends on.
    const auto result = browse("if (location.href === '" + photo_url +
                                   "') return location.href; if (!document.querySelector('h1')) return null; "
                                   "location.href = '" +
                                   redirect.base_url() + "/go'; await new Promise(() => {});",
                               20000);
    EXPECT_EQ(result.value, Json(photo_url)) << result.error.value_or("");
    // A single request at the redirect server shows the page left the first page once and followed
    // the 302 to the other host.
    EXPECT_EQ(redirect.requests(), 1);
}

TEST_F(BrowsePage, ClosesAPageThatOpenedTooLate) {
    render_shell::BrowseTimings timings;
    // This is short enough that the operation gives up before the main loop, blocked by the join
    // below, can open the page.
    timings.open_wait = 50ms;
    const BrowseRequest request{"https://pexels.com/", "return 1", 1000};
    std::optional<render_shell::BrowseResult> result;
    std::thread worker([&] { result = render_shell::run_browse(*workers_, request, timings); });
    // The main loop is busy until the operation gave up waiting.
    worker.join();
    EXPECT_EQ(result->error, "the webview did not answer");
    const int loaded_before = pages_loaded;
    // Iterating the loop now lets the late page load, and the wait after it shows that page is
    // closed rather than left open.
    EXPECT_TRUE(test_support::iterate_until([&] { return pages_loaded > loaded_before; }, 5s));
    EXPECT_TRUE(test_support::iterate_until([] { return browse_gtk::open_browse_pages() == 0; }, 5s));
}

TEST_F(BrowsePage, AnswersThatAClosedPageIsGone) {
    auto [promise, future] = runtime::OneShot<render_shell::EvalAnswer>::create();
    // No page was opened under this id, so the answer is ready at once without iterating the loop.
    browse_gtk::browse_eval_on_gtk(987654, "1", std::move(promise));
    const auto answer = future.wait_for(0s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "the page is gone");
}

}  // namespace
