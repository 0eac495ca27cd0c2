#pragma once
// The browse operation on a connection thread: opens an offscreen page on the
// GTK main thread, runs the engine's script in it until it yields a value or
// time runs out, and closes the page.

#include <chrono>
#include <cstdint>
#include <string>

#include "render_shell/browse_request.hpp"
#include "render_shell/workers.hpp"

namespace render_shell {

struct BrowseTimings {
    std::chrono::milliseconds open_wait{10'000};
    std::chrono::milliseconds eval_wait{15'000};
    std::chrono::milliseconds pause{250};  // between evaluations
};

// Queues the close of one page when dropped. Used by one thread.
class BrowsePageCloser {
public:
    BrowsePageCloser(Workers& workers, std::uint64_t page) : workers_(workers), page_(page) {}
    BrowsePageCloser(const BrowsePageCloser&) = delete;
    BrowsePageCloser& operator=(const BrowsePageCloser&) = delete;
    ~BrowsePageCloser() { workers_.post_browse_close(page_); }

private:
    Workers& workers_;
    std::uint64_t page_;
};

// One evaluation in the page; "the webview did not answer" when no answer
// comes within the wait. Any thread but the GTK main thread.
[[nodiscard]] EvalAnswer eval_in_browse_page(Workers& workers, std::uint64_t page, std::string script,
                                             std::chrono::milliseconds wait);

// The whole operation for a checked request. Blocks for up to timeoutMs
// plus the open, evaluation and snapshot waits. Any thread but the GTK main
// thread.
[[nodiscard]] BrowseResult run_browse(Workers& workers, const BrowseRequest& request,
                                      const BrowseTimings& timings = {});

}  // namespace render_shell
