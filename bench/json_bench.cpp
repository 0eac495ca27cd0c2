// JSON reading time of the shapes that once made it quadratic or crash it:
// a wide object, a long array of small objects, deep nesting, and a huge
// member an envelope must skip. Target: well under 50 ms per MiB.
#include <sys/resource.h>

#include <functional>

#include "bench.hpp"
#include "ota/manifest.hpp"
#include "runtime/json.hpp"
#include "runtime/json_compact.hpp"

namespace bench {
namespace {

constexpr int RUNS = 7;
constexpr double TARGET_MS_PER_MIB = 50;
constexpr double MIB = 1024.0 * 1024.0;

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
