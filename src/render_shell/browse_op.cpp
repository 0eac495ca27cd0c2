/*
 * Runs a browse request from a connection thread by posting open, evaluate and close jobs to the
 * workers and waiting on a one-shot future for each answer. run_browse opens a page under a fresh
 * id and evaluates the page script every pause until the script returns a JSON object with an ok
 * member or the request's time runs out. On success the page title is added; on time-out, a
 * snapshot of the title, text and error fills the answer. A BrowsePageCloser queues the close
 * however run_browse returns.
 */
#include "render_shell/browse_op.hpp"

#include <atomic>
#include <thread>

#include "runtime/json.hpp"

namespace render_shell {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr std::string_view NO_ANSWER = "the webview did not answer";

// Shared by all threads and starting at 1, so each run_browse gets a distinct page id.
std::atomic<std::uint64_t> next_page_id{1};

BrowseResult timed_out(std::optional<std::string> error, std::string title = {}, std::string text = {}) {
    BrowseResult result;
    result.reason = "timeout";
    result.error = std::move(error);
    result.title = std::move(title);
    result.text = std::move(text);
    return result;
}

std::string string_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Time is up: the page's own title, text and error fill the answer.
BrowseResult snapshot_after_timeout(Workers& workers, std::uint64_t page, const std::string& last_error,
                                    const BrowseTimings& timings) {
    const EvalAnswer answer =
        eval_in_browse_page(workers, page, std::string(BROWSE_SNAPSHOT_SCRIPT), timings.eval_wait);
    std::string title, text, page_error;
    if (answer) {
        // A failed, unparsable or non-object answer leaves the title, text and page error empty.
        if (const auto parsed = runtime::parse_json(*answer); parsed && parsed->value.is_object()) {
            title = string_member(parsed->value, "title");
            text = string_member(parsed->value, "text");
            page_error = string_member(parsed->value, "err");
        }
    }
    std::optional<std::string> error;
    // The last evaluation error takes precedence over the page's own err member. With neither, the
    // error stays empty.
    if (!last_error.empty()) {
        error = last_error;
    } else if (!page_error.empty()) {
        error = page_error;
    }
    return timed_out(std::move(error), std::move(title), std::move(text));
}

BrowseResult succeeded(Workers& workers, std::uint64_t page, Json value, const BrowseTimings& timings) {
    BrowseResult result;
    result.ok = true;
    result.value = std::move(value);
    // A failed title evaluation gives an empty title, not a failure.
    result.title = eval_in_browse_page(workers, page, "document.title", timings.eval_wait).value_or("");
    return result;
}

}  // namespace

EvalAnswer eval_in_browse_page(Workers& workers, std::uint64_t page, std::string script,
                               std::chrono::milliseconds wait) {
    auto [promise, future] = runtime::OneShot<EvalAnswer>::create();
    workers.post_browse_eval(page, std::move(script), std::move(promise));
    auto answer = future.wait_for(wait);
    // Nothing arrived within the wait.
    if (!answer) return runtime::fail(std::string(NO_ANSWER));
    return std::move(*answer);
}

BrowseResult run_browse(Workers& workers, const BrowseRequest& request, const BrowseTimings& timings) {
    const std::uint64_t page = next_page_id.fetch_add(1);
    auto [promise, future] = runtime::OneShot<bool>::create();
    workers.post_browse_open(page, request.url, std::move(promise));
    // Armed before waiting: a page whose open was late is closed as soon as
    // it appears, since the close is queued behind the open.
    BrowsePageCloser closer(workers, page);
    if (!future.wait_for(timings.open_wait)) return timed_out(std::string(NO_ANSWER));

    const auto start = Clock::now();
    const std::chrono::milliseconds limit(request.timeout_ms);
    const std::string page_script = browse_page_script(request.script);
    std::string last_error;
    // An empty answer counts as no value yet and is neither a success nor an error.
    while (Clock::now() - start < limit) {
        const EvalAnswer answer = eval_in_browse_page(workers, page, page_script, timings.eval_wait);
        if (!answer) {
            last_error = answer.error();
        } else if (!answer->empty()) {
            auto parsed = runtime::parse_json(*answer);
            if (parsed && parsed->value.is_object() && parsed->value.contains("ok")) {
                return succeeded(workers, page, std::move(parsed->value["ok"]), timings);
            }
            // This is also reached for valid JSON that is not an object or has no ok member.
            last_error = "the page answered something that is not JSON";
        }
        // The check comes after the sleep, so the loop can run past the limit by one pause plus
        // one evaluation wait.
        std::this_thread::sleep_for(timings.pause);
    }
    return snapshot_after_timeout(workers, page, last_error, timings);
}

}  // namespace render_shell
