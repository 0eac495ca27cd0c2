// Window start: from the exec of a program to the engine's first GET /, for
// the shell (fresh data folder), a bare GTK + WebKitGTK program opening the
// same page, and the dev engine alone (exec to its ready line), with the
// engine ready at once and after 500 ms. Runs alternate between the three so
// that all see the same machine load.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "support/gui_env.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for_file.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProgram;

constexpr int RUNS = 10;
// A killed program's WebKit processes end on their own a little later; each
// start waits this long so that it does not share the machine with them.
constexpr auto SETTLE = 400ms;
constexpr double RATIO_TARGET = 1.15;
const std::filesystem::path ENGINE = std::filesystem::path(TOVRA_DEV_ENGINE_DIR) / "tovra-engine";

void set_ready_delay(const std::filesystem::path& folder, int delay_ms) {
    test_support::write_file(folder / "dev-engine.json", "{\"readyDelayMs\": " + std::to_string(delay_ms) + "}");
}

// Milliseconds until the engine in `folder` logs its first GET /, or -1.
double until_first_page(Clock::time_point start, const std::filesystem::path& folder) {
    const std::string log = test_support::wait_for_file_text(folder / "dev-engine-requests.log", "GET /\n", 60s);
    return log.find("GET /\n") == std::string::npos ? -1 : ms_since(start);
}

BackgroundProgram start_engine(const std::filesystem::path& folder) {
    test_support::ProgramRun run;
    run.program = ENGINE;
    run.working_dir = folder;
    run.environment = {{"PATH", "/usr/bin:/bin"}};
    return BackgroundProgram(run);
}

double engine_alone(int delay_ms) {
    test_support::TempDir folder;
    set_ready_delay(folder.path(), delay_ms);
    const auto start = Clock::now();
    BackgroundProgram engine = start_engine(folder.path());
    const bool ready = engine.wait_for_line_containing(BackgroundProgram::Stream::Out, "TOVRA_READY ", 30s).has_value();
    return ready ? ms_since(start) : -1;
}

// The page comes from an engine that is already running.
double bare_program() {
    test_support::GuiEnv env;
    BackgroundProgram engine = start_engine(env.data_dir());
    const auto line = engine.wait_for_line_containing(BackgroundProgram::Stream::Out, "TOVRA_READY ", 30s);
    if (!line) return -1;
    test_support::ProgramRun run;
    run.program = BARE_WEBVIEW_BINARY;
    run.arguments = {"http://127.0.0.1:" + line->substr(line->find(' ') + 1) + "/"};
    run.environment = env.environment();
    const auto start = Clock::now();
    BackgroundProgram bare(run);
    return until_first_page(start, env.data_dir());
}

double shell(int delay_ms) {
    test_support::GuiEnv env;
    set_ready_delay(env.data_dir(), delay_ms);
    test_support::ProgramRun run;
    run.program = TOVRA_BINARY;
    run.environment = env.environment();
    const auto start = Clock::now();
    BackgroundProgram shell(run);
    return until_first_page(start, env.data_dir());
}

bool run_case(int delay_ms) {
    std::vector<double> shells, bares, engines;
    for (int run = 0; run < RUNS; ++run) {
        shells.push_back(shell(delay_ms));
        std::this_thread::sleep_for(SETTLE);
        bares.push_back(bare_program());
        std::this_thread::sleep_for(SETTLE);
        engines.push_back(engine_alone(delay_ms));
    }
    for (const auto* times : {&shells, &bares, &engines}) {
        if (std::ranges::find(*times, -1.0) != times->end()) return false;
    }
    const std::string label = "window start (engine +" + std::to_string(delay_ms) + " ms): ";
    const double baseline = std::max(percentile(engines, 0.5), percentile(bares, 0.5));
    report(label + "shell", shells, baseline * RATIO_TARGET);
    report(label + "bare webview", bares, std::nullopt);
    report(label + "engine alone", engines, std::nullopt);
    const double ratio = percentile(shells, 0.5) / baseline;
    std::printf("%-44s %8.2fx  shell / max(engine alone, bare webview)  (target <= %.2fx: %s)\n",
                (label + "ratio").c_str(), ratio, RATIO_TARGET, ratio <= RATIO_TARGET ? "met" : "MISSED");
    return true;
}

}  // namespace

bool run_start_bench() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::printf("window start: skipped, no display\n");
        return false;
    }
    bool ok = true;
    for (const int delay_ms : {0, 500}) ok = run_case(delay_ms) && ok;
    return ok;
}

}  // namespace bench
