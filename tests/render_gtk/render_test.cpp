#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "render_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using render_test::decode_image;
using render_test::post;
using test_support::LoopbackServer;
using test_support::Reply;
using test_support::Request;
using Json = nlohmann::ordered_json;

// A transparent page with a red 10 × 10 CSS-pixel square at its top left,
// and a page much longer than one printed page.
Reply page(const Request& request) {
    if (request.target == "/long") {
        return Reply::http(200,
                           "<html><body style='margin:0'><div style='width:10px;height:10px;background:#f00'></div>"
                           "<div style='height:5000px'>long</div><div id='end'>end</div></body></html>",
                           {{"Content-Type", "text/html"}});
    }
    if (request.target == "/tall") {
        return Reply::http(
            200, "<html><body style='margin:0;background:#0f0'><div style='height:40000px'></div></body></html>",
            {{"Content-Type", "text/html"}});
    }
    if (request.target == "/hold") return Reply::hold();
    if (request.target == "/spin") {
        return Reply::http(200, "<html><body><script>while (true) {}</script></body></html>",
                           {{"Content-Type", "text/html"}});
    }
    return Reply::http(200,
                       "<html><body style='margin:0'><div style='width:10px;height:10px;background:#f00'></div>"
                       "<script>window.later = new Promise(() => {});</script></body></html>",
                       {{"Content-Type", "text/html"}});
}

class RenderWorker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::gtk_ready());
        render_gtk::WorkerOptions options;
        options.render_limits = limits();
        service_ = render_test::start_service(options);
    }

    // The first load waits for a web process, which takes seconds on a busy
    // machine; only the load time-out case needs a short load limit.
    virtual render_gtk::RenderLimits limits() {
        render_gtk::RenderLimits limits;
        limits.load = 20s;
        limits.ready = 600ms;
        return limits;
    }

    Json request(const std::string& path, const std::string& format, int width = 100, int height = 50,
                 double scale = 2) {
        return Json{{"url", "http://127.0.0.1:" + std::to_string(pages_.port()) + path},
                    {"width", width},
                    {"height", height},
                    {"scale", scale},
                    {"format", format}};
    }

    test_support::RawAnswer render(const Json& body) { return post(service_.port, "/render", body.dump()); }

    LoopbackServer pages_{page};
    render_test::ServiceUnderTest service_;
};

std::string error_of(const test_support::RawAnswer& answer) { return Json::parse(answer.body).at("error"); }

TEST_F(RenderWorker, RendersAPngOfTheRequestedDevicePixelsWithATransparentBackground) {
    const auto answer = render(request("/", "png"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "image/png");
    const auto image = decode_image(answer.body);
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 100);
    ASSERT_EQ(image.channels, 4);
    EXPECT_EQ(image.at(5, 5), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(image.at(19, 19), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(image.at(21, 21)[3], 0);
    EXPECT_EQ(image.at(199, 99)[3], 0);
}

TEST_F(RenderWorker, RendersAJpegWithWhiteWhereThePageIsTransparent) {
    const auto answer = render(request("/", "jpeg"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "image/jpeg");
    const auto image = decode_image(answer.body);
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 100);
    EXPECT_EQ(image.at(150, 80), (std::vector<int>{255, 255, 255}));
    const auto red = image.at(8, 8);
    EXPECT_GT(red[0], 240);
    EXPECT_LT(red[1], 15);
    EXPECT_LT(red[2], 15);
}

// Encoding a large picture takes long enough to stop the window drawing: the
// main thread answers with the snapshot still to encode, and the waiting
// thread encodes it without the main loop.
TEST_F(RenderWorker, LeavesTheEncodingToTheWaitingThread) {
    const auto workers = render_gtk::GtkWorkers::create({limits()});
    for (const auto& [format, content_type] : {std::pair{"png", "image/png"}, std::pair{"jpeg", "image/jpeg"}}) {
        const auto job_request = render_shell::parse_render_request(request("/", format).dump());
        ASSERT_TRUE(job_request);
        auto [promise, future] = runtime::OneShot<render_shell::RenderReply>::create();
        workers->post_render({*job_request, std::move(promise)});
        std::optional<render_shell::RenderReply> reply;
        ASSERT_TRUE(test_support::iterate_until(
            [&] {
                if (auto answer = future.wait_for(0s)) reply = std::move(*answer);
                return reply.has_value();
            },
            20s));
        ASSERT_TRUE(*reply) << reply->error();
        auto* encode = std::get_if<render_shell::EncodeImage>(&**reply);
        ASSERT_NE(encode, nullptr) << format << " was encoded on the main thread";
        render_shell::RenderOutput image;
        std::thread([&] { image = (*encode)(); }).join();
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->content_type, content_type);
        EXPECT_EQ(decode_image(image->bytes).width, 200);
    }
}

TEST_F(RenderWorker, CutsALongPageToTheRequestedSize) {
    const auto answer = render(request("/long", "png", 300, 200, 1));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto image = decode_image(answer.body);
    EXPECT_EQ(image.width, 300);
    EXPECT_EQ(image.height, 200);
}

// The whole document would pass the largest surface X can make; only the
// requested top is taken, without the page's scroll bar.
TEST_F(RenderWorker, RendersTheTopOfAPageTallerThanAnyPicture) {
    const auto answer = render(request("/tall", "png", 1000, 100, 1));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto image = decode_image(answer.body);
    ASSERT_EQ(image.width, 1000);
    ASSERT_EQ(image.height, 100);
    for (const int x : {0, 500, 990, 999}) {
        const auto pixel = image.at(x, 50);
        EXPECT_EQ(std::vector<int>(pixel.begin(), pixel.begin() + 3), (std::vector<int>{0, 255, 0})) << x;
    }
}

// The picture is the top of the document even when the page scrolled down.
TEST_F(RenderWorker, RendersTheTopOfAPageThatScrolledAway) {
    const auto answer = render(request("/long#end", "png", 20, 20, 1));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(decode_image(answer.body).at(5, 5), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(RenderWorker, WaitsForTheReadyExpression) {
    Json body = request("/", "png", 20, 20, 1);
    body["ready"] = "new Promise((resolve) => setTimeout(resolve, 150))";
    const auto start = std::chrono::steady_clock::now();
    const auto answer = render(body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

struct FailureCase {
    const char* name;
    const char* path;
    std::optional<std::string> ready;
    std::string expected;  // a regular expression over the error text
};

class RenderFailure : public RenderWorker, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RenderFailure, AnswersTheFailureTextWithStatus500) {
    Json body = request(GetParam().path, "png", 20, 20, 1);
    if (GetParam().ready) body["ready"] = *GetParam().ready;
    const auto answer = render(body);
    ASSERT_EQ(answer.status, 500) << answer.body;
    EXPECT_TRUE(std::regex_match(error_of(answer), std::regex(GetParam().expected))) << error_of(answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderFailure,
    ::testing::Values(
        FailureCase{"RejectedWithAnError", "/", "Promise.reject(new Error('no data'))", "render no data"},
        FailureCase{"RejectedWithAString", "/", "Promise.reject('plain')", "render plain"},
        FailureCase{"ThrowingExpression", "/", "(() => { throw new Error('thrown'); })()", "render thrown"},
        FailureCase{"SyntaxError", "/", "((", R"(http://127\.0\.0\.1:\d+/:1: SyntaxError: Unexpected token '\)')"},
        FailureCase{"NeverSettles", "/", "window.later", "render timeout: ready > 600 ms"}),
    [](const auto& test) { return std::string(test.param.name); });

// Short enough for a hung page to end its render soon, long enough for the
// render after it to start a fresh web process on a busy machine.
class RenderWorkerWithShortLimits : public RenderWorker {
    render_gtk::RenderLimits limits() override {
        render_gtk::RenderLimits limits = RenderWorker::limits();
        limits.load = 4000ms;
        return limits;
    }
};

// The same for the whole job's limit; the load limit stays long, so a slow
// start cannot end the render first.
class RenderWorkerWithShortJobLimit : public RenderWorker {
    render_gtk::RenderLimits limits() override {
        render_gtk::RenderLimits limits = RenderWorker::limits();
        limits.job = 4000ms;
        return limits;
    }
};

TEST_F(RenderWorkerWithShortLimits, AnswersAPageThatNeverLoadsWithTheLoadTimeout) {
    const auto answer = render(request("/hold", "png", 20, 20, 1));
    ASSERT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(error_of(answer), "render timeout: load > 4000 ms");
}

int open_windows() {
    GList* windows = gtk_window_list_toplevels();
    const int count = static_cast<int>(g_list_length(windows));
    g_list_free(windows);
    return count;
}

// Render views share one web process; a page that hangs it must not make
// every later render fail.
TEST_F(RenderWorkerWithShortLimits, RendersAgainAfterAPageHungTheWebProcess) {
    const auto hung = render(request("/spin", "png", 20, 20, 1));
    ASSERT_EQ(hung.status, 500) << hung.body;
    EXPECT_EQ(error_of(hung), "render timeout: load > 4000 ms");
    const auto again = render(request("/", "png", 20, 20, 1));
    EXPECT_EQ(again.status, 200) << again.body;
}

// A job whose script never returns ends on its own before its waiter gives
// up, releasing its window, and later renders work.
TEST_F(RenderWorkerWithShortJobLimit, EndsAJobThatHungInAScript) {
    const int windows_before = open_windows();
    Json body = request("/", "png", 20, 20, 1);
    body["ready"] = "(() => { while (true) {} })()";
    const auto start = std::chrono::steady_clock::now();
    const auto hung = render(body);
    ASSERT_EQ(hung.status, 500) << hung.body;
    EXPECT_EQ(error_of(hung), "render timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(open_windows(), windows_before);
    const auto again = render(request("/", "png", 20, 20, 1));
    EXPECT_EQ(again.status, 200) << again.body;
}

TEST_F(RenderWorker, ReportsAFailedLoadWithItsAddress) {
    const test_support::ClosedPort closed;
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/gone";
    const Json body = {{"url", url}, {"width", 20}, {"height", 20}, {"format", "png"}};
    const auto answer = render(body);
    ASSERT_EQ(answer.status, 500) << answer.body;
    EXPECT_TRUE(error_of(answer).starts_with("load " + url + ": ")) << error_of(answer);
    EXPECT_GT(error_of(answer).size(), ("load " + url + ": ").size());
}

// Ports WebKit refuses to connect to: it shows an empty page without
// reporting a failure.
TEST_F(RenderWorker, AnswersALoadWebKitRefusesAsAFailedLoad) {
    for (const int port : {1, 9, 6000}) {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        const auto answer = render({{"url", url}, {"width", 20}, {"height", 20}, {"format", "png"}});
        ASSERT_EQ(answer.status, 500) << answer.body;
        EXPECT_EQ(error_of(answer), "load " + url + ": WebKit did not load the page");
    }
}

// Another loopback address stands for the rest of the network: a render
// must not reach it however the page tries.
class RenderLeavingLoopback : public RenderWorker {
protected:
    LoopbackServer elsewhere_{[](const Request&) { return Reply::http(200, "elsewhere"); }, "127.0.0.2"};
    const std::string elsewhere_url_ = "http://127.0.0.2:" + std::to_string(elsewhere_.port()) + "/";
    LoopbackServer leaving_{[this](const Request& request) {
        if (request.target == "/redirect") return Reply::http(302, "", {{"Location", elsewhere_url_}});
        if (request.target == "/redirect-file") return Reply::http(302, "", {{"Location", "file:///"}});
        return Reply::http(200,
                           "<html><body style='margin:0'><div style='width:10px;height:10px;background:#f00'></div>"
                           "<script>location.href = '" +
                               elsewhere_url_ + "';</script></body></html>",
                           {{"Content-Type", "text/html"}});
    }};
    std::string leaving_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(leaving_.port()) + path;
    }
    Json leaving(const std::string& path) {
        Json body = request("", "png", 20, 20, 1);
        body["url"] = leaving_url(path);
        return body;
    }
};

// A redirect the view refuses, or one WebKit refuses itself (to a local
// file), fails the render at once with the refused load's address, not
// after the load limit.
TEST_F(RenderLeavingLoopback, StopsARedirectAwayFromLoopbackAtOnce) {
    const std::pair<std::string, std::string> cases[] = {{"/redirect", elsewhere_url_},
                                                         {"/redirect-file", leaving_url("/redirect-file")}};
    for (const auto& [path, refused] : cases) {
        const auto answer = render(leaving(path));
        ASSERT_EQ(answer.status, 500) << answer.body;
        EXPECT_TRUE(error_of(answer).starts_with("load " + refused + ": ")) << error_of(answer);
    }
    EXPECT_TRUE(elsewhere_.requests().empty());
}

TEST_F(RenderLeavingLoopback, KeepsThePageWhoseScriptNavigatesAway) {
    Json body = leaving("/script");
    body["ready"] = "new Promise((resolve) => setTimeout(resolve, 500))";
    const auto answer = render(body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(decode_image(answer.body).at(5, 5), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_TRUE(elsewhere_.requests().empty());
}

TEST_F(RenderWorker, RunsRendersOneAfterAnother) {
    const auto answers = test_support::beside_main_loop([&] {
        std::vector<std::thread> threads;
        std::vector<test_support::RawAnswer> results(3);
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                results[i] = test_support::raw_exchange(
                    service_.port,
                    test_support::post_request("/render", render_test::TOKEN, request("/", "png", 30, 30, 1).dump()));
            });
        }
        for (auto& thread : threads) thread.join();
        return results;
    });
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(decode_image(answer.body).width, 30);
    }
}

}  // namespace
