// Renders of a simple loopback page through POST /render, in a process whose
// render service is already warm: a 1280 × 800 PNG, and the same page as a
// one-page PDF with its size.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bench.hpp"
#include "render_gtk/gtk_workers.hpp"
#include "support/gtk_main_loop.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http.hpp"
#include "support/render_service.hpp"

namespace bench {
namespace {

// One token is both given to the service and sent with every request, so each render passes its
// check.
const std::string TOKEN(64, 'b');
// Warm-up renders still have their status checked but their times are dropped.
constexpr int WARM_RUNS = 3;
constexpr int RUNS = 30;

// The service runs in this process, built on GTK workers; the returned port is where POST /render
// is sent.
std::uint16_t start_service() {
    return test_support::serve_render_ops(render_shell::make_shell_ops(render_gtk::GtkWorkers::create(), {}), TOKEN);
}

// ok turns false for good once any answer is not 200; last_size holds only the latest body's size.
struct Renders {
    std::vector<double> times;
    std::size_t last_size = 0;
    bool ok = true;
};

// The request is built once and sent WARM_RUNS + RUNS times, so times ends with 30 entries, e.g.
// runs 3 through 32.
Renders render_many(std::uint16_t service, std::uint16_t page, const std::string& format) {
    const nlohmann::json body = {{"url", "http://127.0.0.1:" + std::to_string(page) + "/"},
                                 {"width", 1280},
                                 {"height", 800},
                                 {"format", format}};
    const std::string request = test_support::post_request("/render", TOKEN, body.dump());
    Renders renders;
    for (int run = 0; run < WARM_RUNS + RUNS; ++run) {
        const auto start = Clock::now();
        const auto answer = test_support::raw_exchange(service, request);
        const double took = ms_since(start);
        renders.ok = renders.ok && answer.status == 200;
        // Overwritten on each run, so the PDF size reported is that of the final render.
        renders.last_size = answer.body.size();
        if (run >= WARM_RUNS) renders.times.push_back(took);
    }
    return renders;
}

}  // namespace

bool run_render_bench() {
    const char* display = std::getenv("DISPLAY");
    // A missing display makes the case count as not run.
    if (!display || !*display || !test_support::gtk_ready()) {
        std::printf("render: skipped, no display\n");
        return false;
    }
    // Every request to this page server gets the same small HTML page.
    test_support::LoopbackServer page([](const test_support::Request&) {
        return test_support::Reply::http(
            200, "<html><body><h1>Report</h1><p>A simple page with some text.</p></body></html>",
            {{"Content-Type", "text/html"}});
    });
    const std::uint16_t port = start_service();
    Renders png, pdf;
    // Both formats are rendered inside one beside_main_loop call, PNG first, against the same
    // service.
    test_support::beside_main_loop([&] {
        png = render_many(port, page.port(), "png");
        pdf = render_many(port, page.port(), "pdf");
    });
    // The 220 ms and 400 ms targets are compared with the medians only.
    report("render 1280x800 png via POST /render", png.times, 220);
    report("render 1280x800 pdf via POST /render", pdf.times, 400);
    constexpr std::size_t PDF_SIZE_TARGET = 100 * 1024;
    std::printf("%-44s %8zu bytes  (target <= %zu: %s)\n", "render 1280x800 pdf size", pdf.last_size, PDF_SIZE_TARGET,
                pdf.last_size <= PDF_SIZE_TARGET ? "met" : "MISSED");
    // Missed targets do not fail the case; only a non-200 answer does.
    return png.ok && pdf.ok;
}

}  // namespace bench
