// A 1280 × 800 PNG of a simple loopback page through POST /render, in a
// process whose render service is already warm.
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

const std::string TOKEN(64, 'b');
constexpr int WARM_RUNS = 3;
constexpr int RUNS = 30;

std::uint16_t start_service() {
    return test_support::serve_render_ops(render_shell::make_shell_ops(render_gtk::GtkWorkers::create(), {}), TOKEN);
}

}  // namespace

bool run_render_bench() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !test_support::gtk_ready()) {
        std::printf("render: skipped, no display\n");
        return false;
    }
    test_support::LoopbackServer page([](const test_support::Request&) {
        return test_support::Reply::http(
            200, "<html><body><h1>Report</h1><p>A simple page with some text.</p></body></html>",
            {{"Content-Type", "text/html"}});
    });
    const std::uint16_t port = start_service();
    const nlohmann::json body = {{"url", "http://127.0.0.1:" + std::to_string(page.port()) + "/"},
                                 {"width", 1280}, {"height", 800}, {"format", "png"}};
    const std::string request = test_support::post_request("/render", TOKEN, body.dump());
    std::vector<double> times;
    bool ok = true;
    test_support::beside_main_loop([&] {
        for (int run = 0; run < WARM_RUNS + RUNS; ++run) {
            const auto start = Clock::now();
            const auto answer = test_support::raw_exchange(port, request);
            const double took = ms_since(start);
            ok = ok && answer.status == 200;
            if (run >= WARM_RUNS) times.push_back(took);
        }
    });
    report("render 1280x800 png via POST /render", times, 220);
    return ok;
}

}  // namespace bench
