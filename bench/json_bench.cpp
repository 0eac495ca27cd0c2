// JSON reading time of the shapes that once made it quadratic or crash it:
// a wide object, a long array of small objects, deep nesting, and a huge
// member an envelope must skip. Target: well under 50 ms per MiB. Also the
// installer's splice into a wide Cursor file on one line against the same
// file pretty-printed, which once looked back to each member's line start.
#include <sys/resource.h>

#include <functional>

#include "bench.hpp"
#include "mcp_install/json_config.hpp"
#include "ota/manifest.hpp"
#include "runtime/json.hpp"
#include "runtime/json_compact.hpp"

namespace bench {
namespace {

constexpr int RUNS = 7;
constexpr double TARGET_MS_PER_MIB = 50;
constexpr double MIB = 1024.0 * 1024.0;
constexpr int SERVERS = 20000;
// Neither shape should cost much more than the other: both are one pass.
constexpr double TARGET_SHAPE_RATIO = 2;

std::string wide_object(int keys) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

std::string many_objects(int count) {
    std::string text = "[{}";
    for (int i = 1; i < count; ++i) text += ",{}";
    return text + "]";
}

std::string deep_member(std::size_t depth) {
    return R"({"lang":"vi","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

std::string envelope_with_zeros(std::size_t bytes) {
    std::string text = R"({"manifest":"{}","signature":"","zeros":[0)";
    text.reserve(bytes + 64);
    while (text.size() < bytes) text += ",0";
    text += "]}";
    return text;
}

// Cursor's file with `count` servers and no Tovra entry, on one line.
std::string cursor_file(int count) {
    std::string text = R"({"mcpServers":{)";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += "\"server-";
        text += std::to_string(i);
        text += R"(":{"command":"x"})";
    }
    return text + "}}";
}

// The median time of installing the entry into `text`, read beforehand as
// mcp-install reads it; nothing when the install failed.
std::optional<double> time_install(const std::string& name, const std::string& text) {
    const auto document = mcp_install::parse_json_config(text);
    std::vector<double> ms;
    for (int run = 0; run < RUNS; ++run) {
        const auto start = Clock::now();
        if (!document ||
            !mcp_install::install_json_entry(text, *document, mcp_install::JsonFlavor::Cursor, "/opt/tovra/tovra")) {
            std::printf("%-44s FAILED to install\n", name.c_str());
            return std::nullopt;
        }
        ms.push_back(ms_since(start));
    }
    report(name, ms, std::nullopt);
    return percentile(ms, 0.5);
}

bool time_install_shapes() {
    const std::string one_line = cursor_file(SERVERS);
    const std::optional<double> flat = time_install("json: install among 20,000 servers, one line", one_line);
    const auto document = mcp_install::parse_json_config(one_line);
    const std::optional<double> pretty =
        document ? time_install("json: the same servers pretty-printed", mcp_install::to_pretty_json(*document))
                 : std::nullopt;
    if (!flat || !pretty) return false;
    const double ratio = *flat / *pretty;
    std::printf("%-44s %7.2f  (target < %.0f: %s)\n", "json: install one line / pretty", ratio, TARGET_SHAPE_RATIO,
                ratio < TARGET_SHAPE_RATIO ? "met" : "MISSED");
    std::fflush(stdout);
    return true;
}

long peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Times `read` over `text`; false when it failed to read it.
bool time_shape(const std::string& name, const std::string& text, const std::function<bool(std::string_view)>& read) {
    std::vector<double> ms;
    for (int run = 0; run < RUNS; ++run) {
        const auto start = Clock::now();
        if (!read(text)) {
            std::printf("%-44s FAILED to read\n", name.c_str());
            return false;
        }
        ms.push_back(ms_since(start));
    }
    const double mib = static_cast<double>(text.size()) / MIB;
    const double per_mib = percentile(ms, 0.5) / mib;
    std::printf("%-44s median %8.3f ms for %6.1f MiB = %7.3f ms/MiB  (target < %.0f ms/MiB: %s)\n", name.c_str(),
                percentile(ms, 0.5), mib, per_mib, TARGET_MS_PER_MIB, per_mib < TARGET_MS_PER_MIB ? "met" : "MISSED");
    std::fflush(stdout);
    return true;
}

}  // namespace

bool run_json_bench() {
    const auto document = [](std::string_view text) { return runtime::parse_json(text).has_value(); };
    bool read = time_shape("json: object of 160,000 keys", wide_object(160000), document);
    read = time_shape("json: array of 600,000 {}", many_objects(600000), document) && read;
    read = time_shape("json: settings with a 100,000-deep member", deep_member(100000),
                      [](std::string_view text) { return runtime::parse_json_members(text, {"lang"}).has_value(); }) &&
           read;
    read = time_shape("json: the same compacted", deep_member(100000),
                      [](std::string_view text) { return runtime::compact_json(std::string(text)).has_value(); }) &&
           read;
    read = time_install_shapes() && read;
    const std::string envelope = envelope_with_zeros(100'000'000);
    const long rss_before = peak_rss_mib();
    read = time_shape("json: envelope with 100 MB of zeros", envelope,
                      [](std::string_view text) { return ota::read_envelope(text).has_value(); }) &&
           read;
    std::printf("%-44s %ld MiB before reading, %ld MiB after\n", "json: peak resident memory", rss_before,
                peak_rss_mib());
    return read;
}

}  // namespace bench
