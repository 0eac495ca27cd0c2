// The mcp-stdio bridge against the dev engine: its per-line overhead over
// posting to the engine directly, its first answer when the engine already
// runs, and a 10 MiB line.
#include <nlohmann/json.hpp>

#include "bench.hpp"
#include "config/settings.hpp"
#include "http/client.hpp"
#include "mcp_stdio/bridge.hpp"
#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProgram;

constexpr int LINES = 300;
constexpr int FIRST_ANSWER_RUNS = 15;

test_support::ProgramRun bridge_run(const test_support::TempDir& home) {
    test_support::ProgramRun run;
    run.program = TOVRA_BINARY;
    run.arguments = {"mcp-stdio"};
    run.environment = {{"HOME", home.path().string()}, {"TOVRA_HOME", home.path().string()},
                       {"TOVRA_RESOURCES", TOVRA_DEV_ENGINE_DIR}, {"PATH", "/usr/bin:/bin"}};
    return run;
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

bool answered(BackgroundProgram& bridge, int id) {
    return bridge
        .wait_for_line(BackgroundProgram::Stream::Out,
                       [id](std::string_view line) { return line.find("\"id\":" + std::to_string(id) + ",") != std::string_view::npos; },
                       30s)
        .has_value();
}

struct RoundTrips {
    std::vector<double> bridged;
    std::vector<double> direct;
};

// One line through the bridge, then the same request posted directly, in
// turn, so that both see the same machine load.
RoundTrips round_trips(BackgroundProgram& bridge, const config::Settings& settings, int first_id) {
    const std::vector<http::Header> headers = {{"Authorization", "Bearer " + settings.token},
                                               {"Content-Type", "application/json"},
                                               {"Accept", "application/json, text/event-stream"}};
    RoundTrips trips;
    for (int id = first_id; id < first_id + LINES; ++id) {
        auto start = Clock::now();
        bridge.write_stdin(ping(id) + "\n");
        if (!answered(bridge, id)) return {};
        trips.bridged.push_back(ms_since(start));
        start = Clock::now();
        if (!http::http_request(settings.port, "POST", "/mcp", headers, ping(id), 600)) return {};
        trips.direct.push_back(ms_since(start));
    }
    return trips;
}

std::vector<double> first_answers(const test_support::TempDir& home) {
    std::vector<double> times;
    for (int run = 0; run < FIRST_ANSWER_RUNS; ++run) {
        const auto start = Clock::now();
        BackgroundProgram bridge(bridge_run(home));
        bridge.write_stdin(ping(1) + "\n");
        if (!answered(bridge, 1)) return {};
        times.push_back(ms_since(start));
    }
    return times;
}

// The bridge's own work per line, without the pipes of a child process:
// forward() against the same request posted directly, in turn.
double in_process_overhead(const test_support::TempDir& home, const config::Settings& settings) {
    mcp_stdio::Bridge bridge(home.path(), TOVRA_DEV_ENGINE_DIR);
    const std::vector<http::Header> headers = {{"Authorization", "Bearer " + settings.token},
                                               {"Content-Type", "application/json"},
                                               {"Accept", "application/json, text/event-stream"}};
    std::vector<double> forwarded, posted;
    for (int id = 0; id < LINES * 3; ++id) {
        auto start = Clock::now();
        if (!bridge.forward(ping(id))) return -1;
        forwarded.push_back(ms_since(start));
        start = Clock::now();
        if (!http::http_request(settings.port, "POST", "/mcp", headers, ping(id), 600)) return -1;
        posted.push_back(ms_since(start));
    }
    report("bridge forward() in process", forwarded, 1);
    report("direct POST /mcp in process", posted, 1);
    return percentile(forwarded, 0.5) - percentile(posted, 0.5);
}

// The dev engine refuses bodies over 8 MiB, so an echoing stand-in answers.
bool long_line() {
    test_support::TempDir home;
    test_support::LoopbackServer echo(
        [](const test_support::Request& request) { return test_support::Reply::http(200, request.body); });
    if (!config::write_engine_settings(home.path(), echo.port(), std::string(64, 'e'))) return false;
    BackgroundProgram bridge(bridge_run(home));
    const std::string call = R"({"jsonrpc":"2.0","id":99999,"params":{"text":")" + std::string(10 * 1024 * 1024, 'x') + "\"}}";
    const auto start = Clock::now();
    bridge.write_stdin(call + "\n");
    const auto line = bridge.wait_for_line_containing(BackgroundProgram::Stream::Out, "\"id\":99999", 60s);
    const double took = ms_since(start);
    const bool intact = line == call;
    std::printf("%-44s %8.3f ms, %s\n", "mcp-stdio 10 MiB line round trip", took, intact ? "intact" : "BROKEN");
    return intact;
}

}  // namespace

bool run_mcp_bench() {
    test_support::TempDir home;
    // The first bridge starts the engine and keeps it for the others.
    BackgroundProgram keeper(bridge_run(home));
    keeper.write_stdin(ping(0) + "\n");
    const auto settings = answered(keeper, 0) ? config::read_engine_settings(home.path()) : std::nullopt;
    if (!settings) {
        std::printf("mcp-stdio: skipped, the engine did not start\n");
        return false;
    }
    (void)round_trips(keeper, *settings, 1000);  // warm-up
    const RoundTrips trips = round_trips(keeper, *settings, 2000);
    if (trips.bridged.empty()) return false;
    report("mcp-stdio line round trip", trips.bridged, 1);
    report("direct POST /mcp", trips.direct, 1);
    const double overhead = percentile(trips.bridged, 0.5) - percentile(trips.direct, 0.5);
    std::printf("%-44s median %8.3f ms  (target < 0.150 ms: %s)\n", "mcp-stdio per-line overhead", overhead,
                overhead < 0.15 ? "met" : "MISSED");
    const double own = in_process_overhead(home, *settings);
    std::printf("%-44s median %8.3f ms  (target < 0.150 ms: %s)\n", "bridge per-line overhead in process", own,
                own >= 0 && own < 0.15 ? "met" : "MISSED");
    const std::vector<double> first = first_answers(home);
    report("mcp-stdio first answer, engine running", first, 100);
    keeper.close_stdin();
    (void)keeper.wait_exit(10s);
    const bool intact = long_line();
    return !first.empty() && intact;
}

}  // namespace bench
