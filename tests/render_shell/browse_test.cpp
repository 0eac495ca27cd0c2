/*
 * Tests the browse operation three ways: run_browse against a fake Workers that scripts each page
 * answer, the page-script wrapper and navigation check as plain functions, and the /browse HTTP
 * route served with stubbed ShellOps. The fake answers every posted evaluation at once through its
 * promise. It counts only evaluations of the wrapped page script, so a page function can hold back
 * its value for the first few polls. Route tests share a Gate, which lets the test hold browse
 * calls open until it releases them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "render_shell/browse_op.hpp"
#include "render_shell/browse_request.hpp"
#include "service_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using render_shell::BrowseRequest;
using render_shell::BrowseResult;
using render_shell::EvalAnswer;
using Json = nlohmann::ordered_json;

// Workers whose page answers come from a function of the script and the
// number of page-script evaluations so far.
class FakeWorkers : public render_shell::Workers {
public:
    using Page = std::function<EvalAnswer(const std::string& script, int run)>;
    // With acknowledge false, open promises are kept unset in held_open_ instead of being set, so
    // run_browse never sees the open confirmed.
    explicit FakeWorkers(Page page, bool acknowledge = true) : page_(std::move(page)), acknowledge_(acknowledge) {}

    void post_render(render_shell::RenderJob) override {}
    void post_browse_open(std::uint64_t, std::string, runtime::Promise<bool> opened) override {
        if (acknowledge_) {
            opened.set(true);
        } else {
            held_open_.emplace_back(std::move(opened));
        }
    }
    // Only scripts that begin with the page-script prefix produced by browse_page_script advance
    // runs_, and the post-increment gives the first of them run 0. Title and snapshot evaluations
    // see the current count without moving it.
    void post_browse_eval(std::uint64_t, std::string script, runtime::Promise<EvalAnswer> answer) override {
        const bool page_script = script.starts_with("(() => { const s = window.__tv;");
        answer.set(page_(script, page_script ? runs_++ : runs_));
    }
    void post_browse_close(std::uint64_t page) override { closed_.push_back(page); }

    // Every page id passed to close is recorded, so tests can check that each run closes exactly
    // one page.
    std::vector<std::uint64_t> closed_;
    // Unset open promises are kept here, so they live as long as the fake does.
    std::vector<runtime::Promise<bool>> held_open_;

private:
    Page page_;
    bool acknowledge_;
    int runs_ = 0;
};

// Timings shared by every run_browse call below. They are kept small so runs bounded by a
// one-second request timeout end quickly.
const render_shell::BrowseTimings FAST{200ms, 200ms, 10ms};

// Defaults to the lowest timeout the route accepts (1000ms); "return 1" is the engine script that
// the wrapper embeds.
BrowseRequest request(std::uint64_t timeout_ms = 1000) {
    return BrowseRequest{"https://pexels.com/", "return 1", timeout_ms};
}

TEST(RunBrowse, AnswersTheFirstValueWithThePageTitle) {
    // Trace: document.title answers "Photos". Page runs 0 and 1 answer an empty string (not ready
    // yet). Run 2 answers the ok envelope, whose inner {"n":[1,2]} becomes result.value. The
    // serialized result keeps the key order ok, value, title.
    FakeWorkers workers([](const std::string& script, int run) -> EvalAnswer {
        if (script == "document.title") return std::string("Photos");
        if (run < 2) return std::string();
        return std::string(R"({"ok":{"n":[1,2]}})");
    });
    const BrowseResult result = render_shell::run_browse(workers, request(), FAST);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, Json::parse(R"({"n":[1,2]})"));
    EXPECT_EQ(result.title, "Photos");
    EXPECT_EQ(render_shell::browse_result_json(result), R"({"ok":true,"value":{"n":[1,2]},"title":"Photos"})");
    EXPECT_EQ(workers.closed_.size(), 1u);
}

// A page may answer a value nested too deeply for the JSON reader; it does
// not count as JSON and must not bring the shell down.
TEST(RunBrowse, TakesAValueNestedTooDeeplyAsNotJson) {
    // 300000 nested brackets. Because the page function answers this same string to the snapshot
    // script, the snapshot cannot be read either. That is why the expected title is empty even
    // though document.title answers "T".
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    FakeWorkers workers([&deep](const std::string& script, int) -> EvalAnswer {
        if (script == "document.title") return std::string("T");
        return R"({"ok":)" + deep + "}";
    });
    const BrowseResult result = render_shell::run_browse(workers, request(), FAST);
    EXPECT_EQ(render_shell::browse_result_json(result),
              R"({"ok":false,"reason":"timeout","error":"the page answered something that is not JSON","title":""})");
}

// 0, false and an empty JSON string count as answers, not as "nothing yet". A failed
// document.title only leaves the title empty and does not fail the run.
TEST(RunBrowse, AnswersFalsyValuesAsValues) {
    for (const char* value : {"0", "false", "\"\""}) {
        FakeWorkers workers([value](const std::string& script, int) -> EvalAnswer {
            if (script == "document.title") return runtime::fail("gone");
            return std::string(R"({"ok":)") + value + "}";
        });
        const BrowseResult result = render_shell::run_browse(workers, request(), FAST);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.value, Json::parse(value));
        EXPECT_EQ(result.title, "");
    }
}

// name becomes the suffix of the generated test name; page answers every evaluation of that case.
struct TimeoutCase {
    const char* name;
    std::function<EvalAnswer(const std::string&, int)> page;
    std::string expected_json;
};

class RunBrowseTimeout : public ::testing::TestWithParam<TimeoutCase> {};

// Each timeout case must use up the whole 1000ms before answering, and must still close its page
// once.
TEST_P(RunBrowseTimeout, ReportsThePageAndTheLastError) {
    FakeWorkers workers(GetParam().page);
    const auto start = std::chrono::steady_clock::now();
    const BrowseResult result = render_shell::run_browse(workers, request(1000), FAST);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_EQ(render_shell::browse_result_json(result), GetParam().expected_json);
    EXPECT_EQ(workers.closed_.size(), 1u);
}

// The snapshot's err is reported only when no later evaluation gave its own error. In NotJson and
// EvaluationError, the page's not-JSON answer or failure message replaces "nothing yet".
const std::string SNAPSHOT = R"({"title":"T","text":"body text","err":"nothing yet"})";

// Answers the snapshot script with SNAPSHOT and every other script with the given answer.
EvalAnswer snapshot_or(const std::string& script, EvalAnswer other) {
    if (script == render_shell::BROWSE_SNAPSHOT_SCRIPT) return SNAPSHOT;
    return other;
}

// In NotJson, "[1]" is valid JSON but not an ok envelope, so it is reported as not JSON. In
// SnapshotFails, an empty snapshot answer leaves out both error and text, and the title is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunBrowseTimeout,
    ::testing::Values(
        TimeoutCase{"NothingYet", [](const std::string& s, int) { return snapshot_or(s, std::string()); },
                    R"({"ok":false,"reason":"timeout","error":"nothing yet","title":"T","text":"body text"})"},
        TimeoutCase{
            "NotJson", [](const std::string& s, int) { return snapshot_or(s, std::string("[1]")); },
            R"({"ok":false,"reason":"timeout","error":"the page answered something that is not JSON","title":"T","text":"body text"})"},
        TimeoutCase{"EvaluationError",
                    [](const std::string& s, int) { return snapshot_or(s, runtime::fail("ReferenceError: x")); },
                    R"({"ok":false,"reason":"timeout","error":"ReferenceError: x","title":"T","text":"body text"})"},
        TimeoutCase{"SnapshotFails", [](const std::string&, int) -> EvalAnswer { return std::string(); },
                    R"({"ok":false,"reason":"timeout","title":""})"}),
    [](const auto& test) { return std::string(test.param.name); });

// Even when the open is never confirmed, the run waits out its timeout, reports that the webview
// did not answer, and still closes the page id.
TEST(RunBrowse, ClosesAPageWhoseOpenWasNotAcknowledged) {
    FakeWorkers workers([](const std::string&, int) { return EvalAnswer(std::string()); }, false);
    const BrowseResult result = render_shell::run_browse(workers, request(), FAST);
    EXPECT_EQ(render_shell::browse_result_json(result),
              R"({"ok":false,"reason":"timeout","error":"the webview did not answer","title":""})");
    EXPECT_EQ(workers.closed_.size(), 1u);
}

// Pins the exact wrapper. window.__tv holds the state between polls: a finished value is returned
// as {ok: v}, and an empty string means still running. After a failed or empty attempt, the script
// is not retried for 1500ms. A null or empty-array result becomes 'nothing yet'. The newline after
// the user script ends its last line, so a trailing // comment cannot hide the closing brace.
TEST(BrowseScripts, WrapTheEngineScript) {
    EXPECT_EQ(render_shell::browse_page_script("return 1"),
              "(() => { const s = window.__tv; if (s && s.done) return JSON.stringify({ ok: s.v }); if (s && "
              "s.running) return ''; if (s && s.at && Date.now() - s.at < 1500) return ''; window.__tv = { running: "
              "true, err: s && s.err }; (async () => { return 1\n })().then((v) => { window.__tv = (v == null || "
              "(Array.isArray(v) && v.length === 0)) ? { at: Date.now(), err: 'nothing yet' } : { done: true, v }; }, "
              "(e) => { window.__tv = { at: Date.now(), err: String((e && e.message) || e) }; }); return ''; })()");
}

// Navigation is not limited to the three hosts that the route accepts: any https URL, including an
// IP with a port, passes. The scheme is case-sensitive, and about:blank must match exactly, so a
// fragment is refused.
TEST(BrowseNavigation, GoesToAnyHttpsPageOrAboutBlank) {
    for (const char* url : {"https://www.pexels.com/photo/1/", "https://images.example.com/a.jpg",
                            "https://127.0.0.1:8443/", "about:blank"})
        EXPECT_TRUE(render_shell::browse_may_navigate(url)) << url;
    for (const char* url : {"http://www.pexels.com/", "HTTPS://example.com/", "file:///etc/passwd", "about:srcdoc",
                            "about:blank#x", "data:text/html,x", "blob:https://www.pexels.com/1"})
        EXPECT_FALSE(render_shell::browse_may_navigate(url)) << url;
}

// A browse operation that holds until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts browse calls that have entered the stub; the test waits on it through changed.
    int running = 0;
    // Once set, releases every call that is waiting on a "hold" script.
    bool open = false;
};

class BrowseRoute : public ::testing::Test {
protected:
    void SetUp() override {
        auto ops = std::make_shared<render_shell::ShellOps>();
        // The lambda captures a copy of the shared_ptr, so the Gate outlives the fixture member
        // for as long as server threads use it. A "hold" call waits, releasing the mutex while
        // blocked, until open is set. Every call answers with its request URL, so route tests can
        // read back which URL passed the checks.
        ops->browse = [gate = gate_](const BrowseRequest& request) {
            std::unique_lock lock(gate->mutex);
            ++gate->running;
            gate->changed.notify_all();
            if (request.script == "hold") gate->changed.wait(lock, [&] { return gate->open; });
            BrowseResult result;
            result.ok = true;
            result.value = request.url;
            return result;
        };
        port_ = render_shell_test::serve(ops);
    }

    // Posts the body to /browse on the fixture's server and returns the raw HTTP answer.
    test_support::RawAnswer browse(const Json& body) { return render_shell_test::post(port_, "/browse", body.dump()); }

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::uint16_t port_ = 0;
};

const std::string REFUSED_URL = "url must be an https page of unsplash.com, pexels.com or pixabay.com";

// From the cases: the host must be one of three sites or a subdomain of one, compared without
// case, while the scheme must be lowercase. Query and fragment pass. Port, user info, IP literal,
// backslash, space, NBSP, DEL and empty host are refused. A blank script counts as empty. Limits
// are inclusive: 65536 bytes and 60000ms pass. The ftp case shows the URL is checked before script
// and timeout. Bad timeoutMs types are reported by decoding, with a "bad request:" prefix.
TEST_F(BrowseRoute, ChecksTheRequestInOrder) {
    struct Case {
        Json body;
        int status;
        std::string text;  // the error, or the value's URL
    };
    const auto with = [](std::string url, std::string script = "return 1", Json timeout = 1000) {
        return Json{{"url", url}, {"script", script}, {"timeoutMs", timeout}};
    };
    const std::vector<Case> cases = {
        {with("https://pexels.com/p"), 200, "https://pexels.com/p"},
        {with("https://images.unsplash.com"), 200, "https://images.unsplash.com"},
        {with("https://PIXABAY.COM/x?q#f"), 200, "https://PIXABAY.COM/x?q#f"},
        {with("http://pexels.com/"), 400, REFUSED_URL},
        {with("HTTPS://pexels.com/"), 400, REFUSED_URL},
        {with("https://pexels.com/a b"), 400, REFUSED_URL},
        // clang-format off
        {with("https://pexels.com/a\xc2\xa0" "b"), 400, REFUSED_URL},
        // clang-format on
        {with("https://pexels.com/\x7f"), 400, REFUSED_URL},
        {with("https://pexels.com:443/"), 400, REFUSED_URL},
        {with("https://me@pexels.com/"), 400, REFUSED_URL},
        {with("https://[::1]/"), 400, REFUSED_URL},
        {with("https://pexels.com\\@evil/"), 400, REFUSED_URL},
        {with("https://notpexels.com/"), 400, REFUSED_URL},
        {with("https://pexels.com.evil.org/"), 400, REFUSED_URL},
        {with("https:///"), 400, REFUSED_URL},
        {with("https://pexels.com/", " \n \n"), 400, "script must be 1..65536 bytes"},
        {with("https://pexels.com/", std::string(65536, 'x')), 200, "https://pexels.com/"},
        {with("https://pexels.com/", std::string(65537, 'x')), 400, "script must be 1..65536 bytes"},
        {with("https://pexels.com/", "x", 999), 400, "timeoutMs must be 1000..60000"},
        {with("https://pexels.com/", "x", 60001), 400, "timeoutMs must be 1000..60000"},
        {with("https://pexels.com/", "x", 60000), 200, "https://pexels.com/"},
        {with("ftp://x", "", 5), 400, REFUSED_URL},
        // clang-format off
        {with("https://pexels.com/", "x", -1), 400, "bad request: invalid value for `timeoutMs`: expected an integer from 0 to 18446744073709551615, found -1"},
        {with("https://pexels.com/", "x", 1000.5), 400, "bad request: invalid value for `timeoutMs`: expected an integer from 0 to 18446744073709551615, found 1000.5"},
        // clang-format on
        {Json{{"url", "https://pexels.com/"}, {"script", "x"}}, 400, "bad request: missing field `timeoutMs`"},
    };
    // A 200 reply carries the stub's echo of the URL in value; any other status carries error.
    // Bodies are cut to 200 characters in failure messages because some scripts are 65537 bytes
    // long.
    for (const Case& c : cases) {
        const auto answer = browse(c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump().substr(0, 200);
        const Json reply = Json::parse(answer.body);
        EXPECT_EQ(c.status == 200 ? reply.at("value") : reply.at("error"), c.text) << c.body.dump().substr(0, 200);
    }
}

// The cap counts pages in flight: a fifth request gets 503 while four stub calls are blocked. Once
// they return, a new request succeeds.
TEST_F(BrowseRoute, RefusesAFifthPageWhileFourAreOpen) {
    const Json hold = {{"url", "https://pexels.com/"}, {"script", "hold"}, {"timeoutMs", 1000}};
    std::vector<std::thread> holders;
    for (int i = 0; i < 4; ++i) holders.emplace_back([&] { EXPECT_EQ(browse(hold).status, 200); });
    {
        std::unique_lock lock(gate_->mutex);
        // Waits up to 10s until all four holders are inside the stub, so the fifth request cannot
        // slip in ahead of one of them.
        ASSERT_TRUE(gate_->changed.wait_for(lock, 10s, [&] { return gate_->running == 4; }));
    }
    const auto refused = browse(hold);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"too many pages open; try again in a moment"})");
    {
        // open is set under the mutex so that no waiter can check the predicate between the store
        // and notify_all.
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
    }
    gate_->changed.notify_all();
    for (auto& holder : holders) holder.join();
    EXPECT_EQ(browse(hold).status, 200);
}

}  // namespace
