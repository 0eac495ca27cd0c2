/*
 * Reads the dev engine's test knobs from a JSON object, first from a file and then from a line at
 * the end of the executable. parse_knobs walks the object's keys and hands each to take_key, which
 * checks its type and range and sets one Knobs field. The first problem stops the walk. Fields are
 * written as keys are met, so both callers parse into a separate Knobs and throw it away on any
 * problem.
 */
#include "knobs.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace dev_engine {
namespace {

using Json = nlohmann::ordered_json;
// An error text, or nothing when the value was taken.
using Problem = std::optional<std::string>;

// Ten minutes, the largest readyDelayMs accepted.
constexpr int MAX_DELAY_MS = 10 * 60 * 1000;

Problem take_int(const Json& value, const std::string& key, int low, int high, int& out) {
    if (!value.is_number_integer()) return "\"" + key + "\" is not an integer";
    auto number = value.get<long long>();
    // The range is checked on the long long before narrowing, so the int cast never wraps; for
    // example, healthStatus 600 is refused, not stored.
    if (number < low || number > high) return "\"" + key + "\" is out of range";
    out = static_cast<int>(number);
    return std::nullopt;
}

Problem take_bool(const Json& value, const std::string& key, bool& out) {
    if (!value.is_boolean()) return "\"" + key + "\" is not true or false";
    out = value.get<bool>();
    return std::nullopt;
}

Problem take_exit_early(const Json& value, std::optional<ExitEarly>& out) {
    if (!value.is_object()) return "\"exitEarly\" is not an object";
    // Starts from the defaults, code 1 and empty output, so an empty exitEarly object is valid;
    // out is assigned only after every key has passed.
    ExitEarly exit_early;
    for (const auto& [key, item] : value.items()) {
        if (key == "code") {
            if (auto problem = take_int(item, "exitEarly.code", 0, 255, exit_early.code)) return problem;
        } else if (key == "output") {
            if (!item.is_string()) return "\"exitEarly.output\" is not a string";
            exit_early.output = item.get<std::string>();
        } else {
            return "unknown key \"exitEarly." + key + "\"";
        }
    }
    out = std::move(exit_early);
    return std::nullopt;
}

Problem take_key(Knobs& knobs, const std::string& key, const Json& value) {
    if (key == "readyDelayMs") return take_int(value, key, 0, MAX_DELAY_MS, knobs.ready_delay_ms);
    if (key == "skipReady") return take_bool(value, key, knobs.skip_ready);
    if (key == "exitEarly") return take_exit_early(value, knobs.exit_early);
    if (key == "healthStatus") return take_int(value, key, 100, 599, knobs.health_status);
    if (key == "ignoreStdin") return take_bool(value, key, knobs.ignore_stdin);
    if (key == "invalidUtf8") return take_bool(value, key, knobs.invalid_utf8);
    if (key == "stderrFlood") return take_int(value, key, 0, std::numeric_limits<int>::max(), knobs.stderr_flood);
    if (key == "version") {
        // An empty string is refused the same way as a value that is not a string.
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) return "\"version\" is not a text";
        knobs.version = value.get<std::string>();
        return std::nullopt;
    }
    return "unknown key \"" + key + "\"";
}

Problem parse_knobs(const std::string& text, Knobs& knobs) {
    // Parsing without exceptions returns a discarded value on bad input instead of throwing.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded()) return std::string("not valid JSON");
    if (!root.is_object()) return std::string("not a JSON object");
    for (const auto& [key, value] : root.items()) {
        if (auto problem = take_key(knobs, key, value)) return problem;
    }
    return std::nullopt;
}

// The last line of the executable, when it carries knobs; the tail read is
// far longer than any knob line.
std::optional<std::string> embedded_line(const std::filesystem::path& executable) {
    constexpr std::streamoff TAIL = 4096;
    std::ifstream in(executable, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    // Seeks to the last 4096 bytes, or to the start of a shorter file; for example, a 10000-byte
    // file is read from byte 5904.
    in.seekg(size > TAIL ? size - TAIL : 0);
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The knob line must end in a newline, which is dropped before searching for where the line
    // starts.
    if (!tail.ends_with('\n')) return std::nullopt;
    tail.pop_back();
    // With no other newline in the tail, rfind gives npos, and npos + 1 wraps to 0, so the whole
    // tail becomes the line.
    const std::string line = tail.substr(tail.rfind('\n') + 1);
    if (!line.starts_with(EMBEDDED_KNOBS_MARKER)) return std::nullopt;
    return line.substr(EMBEDDED_KNOBS_MARKER.size());
}

}  // namespace

Knobs add_embedded_knobs(const std::filesystem::path& executable, Knobs base) {
    const std::optional<std::string> line = embedded_line(executable);
    if (!line) return base;
    // Keys are applied to a copy, so a bad line leaves base untouched.
    Knobs knobs = base;
    const Problem problem = parse_knobs(*line, knobs);
    if (!problem) return knobs;
    std::fprintf(stderr, "dev-engine: ignoring the knobs in %s: %s\n", executable.c_str(), problem->c_str());
    return base;
}

Knobs read_knobs(const std::filesystem::path& file) {
    std::error_code error;
    // An error while checking for the file is treated like a missing file.
    if (!std::filesystem::exists(file, error)) return Knobs{};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    Knobs knobs;
    // in is false when the file could not be opened; an empty file still reaches parse_knobs and
    // fails as not valid JSON.
    Problem problem = in ? parse_knobs(text.str(), knobs) : Problem("cannot read it");
    if (!problem) return knobs;
    std::fprintf(stderr, "dev-engine: ignoring %s: %s\n", file.c_str(), problem->c_str());
    return Knobs{};
}

}  // namespace dev_engine
