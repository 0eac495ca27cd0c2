// A 1280 × 800 PNG of a simple loopback page through POST /render, in a
// process whose render service is already warm.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bench.hpp"
#include "render_gtk/gtk_workers.hpp"
#include "render_shell/service.hpp"
#include "runtime/threads.hpp"
#include "support/gtk_main_loop.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http.hpp"

namespace bench {
namespace {

const std::string TOKEN(64, 'b');
constexpr int WARM_RUNS = 3;
constexpr int RUNS = 30;

std::uint16_t start_service() {
    auto ops = render_shell::make_shell_ops(render_gtk::GtkWorkers::create(), {});
    auto listener = render_shell::bind_render_listener();
    if (!listener) return 0;
    const std::uint16_t port = listener->port;
    runtime::spawn_detached_thread("", [socket = std::move(listener->socket), ops]() mutable {
        render_shell::serve_render_connections(std::move(socket), TOKEN, ops);
    });
    return port;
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
