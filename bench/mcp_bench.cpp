// The mcp-stdio bridge against the dev engine: the time it adds to a
// message over posting it directly, from 100 B to 10 MiB, its own work per
// line in process, and its first answer when the engine already runs.
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "bench.hpp"
#include "config/settings.hpp"
#include "http/client.hpp"
#include "mcp_stdio/bridge.hpp"
#include "runtime/file_io.hpp"
#include "runtime/spawn.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProgram;

constexpr int LINES = 300;
constexpr int SIZED_RUNS = 60;
constexpr int FIRST_ANSWER_RUNS = 15;
constexpr double SMALL_TARGET_MS = 0.1;
constexpr double TARGET_MS_PER_MIB = 3;

test_support::ProgramRun bridge_run(const test_support::TempDir& home) {
    test_support::ProgramRun run;
    run.program = TOVRA_BINARY;
    run.arguments = {"mcp-stdio"};
    run.environment = {{"HOME", home.path().string()},
                       {"TOVRA_HOME", home.path().string()},
                       {"TOVRA_RESOURCES", TOVRA_DEV_ENGINE_DIR},
                       {"PATH", "/usr/bin:/bin"}};
    return run;
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

// A call of the dev engine's echo tool whose line is `bytes` long.
std::string echo_call(std::size_t bytes) {
    const std::string head =
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":")";
    const std::string tail = "\"}}}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

const std::vector<http::Header>& engine_headers(const config::Settings& settings) {
    static const std::vector<http::Header> headers = {{"Authorization", "Bearer " + settings.token},
                                                      {"Content-Type", "application/json"},
                                                      {"Accept", "application/json, text/event-stream"}};
    return headers;
}

// `tovra mcp-stdio` driven through its pipes, as an AI app drives it.
class BridgePipes {
public:
    static std::optional<BridgePipes> start(const test_support::TempDir& home) {
        const test_support::ProgramRun run = bridge_run(home);
        runtime::SpawnOptions options;
        options.program = run.program;
        options.arguments = run.arguments;
        options.env_base = runtime::EnvBase::Empty;
        options.env_set.assign(run.environment.begin(), run.environment.end());
        options.stdin_mode = runtime::Stdio::Pipe;
        options.stdout_mode = runtime::Stdio::Pipe;
        options.stderr_mode = runtime::Stdio::Null;
        auto child = runtime::spawn(options);
        if (!child) return std::nullopt;
        return BridgePipes(std::move(*child));
    }

    BridgePipes(BridgePipes&&) = default;
    BridgePipes& operator=(BridgePipes&&) = delete;
    BridgePipes(const BridgePipes&) = delete;
    BridgePipes& operator=(const BridgePipes&) = delete;

    // Ending the input stops the engine the bridge started.
    ~BridgePipes() {
        child_.stdin_pipe().reset();
        (void)child_.wait();
    }

    // The answer line to one line (with its line end, in one write, as an AI
    // app sends it), valid until the next call; nothing when the bridge
    // failed. Read as the direct client reads an answer: into memory kept
    // from call to call, without clearing it first.
    std::optional<std::string_view> round_trip(std::string_view line) {
        if (!runtime::write_all(child_.stdin_pipe().get(), line)) return std::nullopt;
        pending_.erase(0, std::exchange(answered_, 0));
        std::size_t searched = 0;
        std::size_t end = 0;
        while ((end = pending_.find('\n', searched)) == std::string::npos) {
            searched = pending_.size();
            ssize_t got = 0;
            pending_.resize_and_overwrite(searched + READ_CHUNK, [&](char* data, std::size_t) {
                got = ::read(child_.stdout_pipe().get(), data + searched, READ_CHUNK);
                return searched + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
            });
            if (got == 0 || (got < 0 && errno != EINTR)) return std::nullopt;
        }
        answered_ = end + 1;
        return std::string_view(pending_).substr(0, end);
    }

private:
    static constexpr std::size_t READ_CHUNK = 1 << 20;

    explicit BridgePipes(runtime::Child child) : child_(std::move(child)) {}

    runtime::Child child_;
    std::string pending_;
    std::size_t answered_ = 0;  // bytes of pending_ handed out already
};

struct Sized {
    const char* name;
    std::size_t bytes;
};

// One message through the bridge and the same body posted directly, in turn
// and each first every other time, so that both see the same machine load
// and the same warmth of the engine. The bridge must write what the engine
// answered, in compact form.
bool compare_size(BridgePipes& bridge, const config::Settings& settings, const Sized& size) {
    const std::string line = echo_call(size.bytes);
    const std::string sent_line = line + "\n";
    std::vector<double> bridged, direct;
    for (int run = 0; run < SIZED_RUNS + 2; ++run) {
        std::optional<std::string_view> answer;
        std::expected<http::HttpResponse, http::HttpError> posted = std::unexpected(http::HttpError{});
        double bridged_ms = 0, direct_ms = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            if ((turn + run) % 2 == 0) {
                answer = bridge.round_trip(sent_line);
                bridged_ms = ms_since(start);
            } else {
                posted = http::http_request(settings.port, "POST", "/mcp", engine_headers(settings), line, 600);
                direct_ms = ms_since(start);
            }
        }
        if (!answer || !posted || *answer != nlohmann::ordered_json::parse(posted->body).dump()) {
            std::printf("mcp-stdio %s: the bridge's answer differs from the engine's\n", size.name);
            return false;
        }
        if (run < 2) continue;  // warm-up
        bridged.push_back(bridged_ms);
        direct.push_back(direct_ms);
    }
    const double added = percentile(bridged, 0.5) - percentile(direct, 0.5);
    const double mib = static_cast<double>(size.bytes) / (1024.0 * 1024.0);
    const double target = size.bytes < 1024 ? SMALL_TARGET_MS : TARGET_MS_PER_MIB * mib;
    std::printf("%-44s bridge %8.3f ms  direct %8.3f ms  ratio %5.2f  added %7.3f ms (n=%zu, target <= %.3f ms: %s)\n",
                (std::string("mcp-stdio message of ") + size.name).c_str(), percentile(bridged, 0.5),
                percentile(direct, 0.5), percentile(bridged, 0.5) / percentile(direct, 0.5), added, bridged.size(),
                target, added <= target ? "met" : "MISSED");
    std::fflush(stdout);
    return true;
}

std::vector<double> first_answers(const test_support::TempDir& home) {
    std::vector<double> times;
    for (int run = 0; run < FIRST_ANSWER_RUNS; ++run) {
        const auto start = Clock::now();
        BackgroundProgram bridge(bridge_run(home));
        bridge.write_stdin(ping(1) + "\n");
        if (!bridge.wait_for_line_containing(BackgroundProgram::Stream::Out, "\"id\":1,", 30s)) return {};
        times.push_back(ms_since(start));
    }
    return times;
}

// The bridge's own work per line, without the pipes of a child process:
// forward() against the same request posted directly, in turn.
double in_process_overhead(const test_support::TempDir& home, const config::Settings& settings) {
    mcp_stdio::Bridge bridge(home.path(), TOVRA_DEV_ENGINE_DIR);
    std::vector<double> forwarded, posted;
    for (int id = 0; id < LINES * 3; ++id) {
        auto start = Clock::now();
        if (!bridge.forward(ping(id))) return -1;
        forwarded.push_back(ms_since(start));
        start = Clock::now();
        if (!http::http_request(settings.port, "POST", "/mcp", engine_headers(settings), ping(id), 600)) return -1;
        posted.push_back(ms_since(start));
    }
    report("bridge forward() in process", forwarded, 1);
    report("direct POST /mcp in process", posted, 1);
    return percentile(forwarded, 0.5) - percentile(posted, 0.5);
}

}  // namespace

bool run_mcp_bench() {
    test_support::TempDir home;
    // The first bridge starts the engine and keeps it for the others.
    std::optional<BridgePipes> bridge = BridgePipes::start(home);
    const auto settings =
        bridge && bridge->round_trip(ping(0) + "\n") ? config::read_engine_settings(home.path()) : std::nullopt;
    if (!settings) {
        std::printf("mcp-stdio: skipped, the engine did not start\n");
        return false;
    }
    bool measured = true;
    for (const Sized& size :
         {Sized{"100 B", 100}, Sized{"100 KiB", 100 << 10}, Sized{"1 MiB", 1 << 20}, Sized{"10 MiB", 10 << 20}}) {
        measured = compare_size(*bridge, *settings, size) && measured;
    }
    const double own = in_process_overhead(home, *settings);
    std::printf("%-44s median %8.3f ms  (target < 0.150 ms: %s)\n", "bridge per-line overhead in process", own,
                own >= 0 && own < 0.15 ? "met" : "MISSED");
    const std::vector<double> first = first_answers(home);
    report("mcp-stdio first answer, engine running", first, 100);
    return measured && !first.empty();
}

}  // namespace bench
