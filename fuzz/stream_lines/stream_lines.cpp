// The update stream's body in pieces of any size: the events handed on are
// exactly those of a line-by-line reading of the whole body, and the stream
// fails exactly at the first line that is not UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include "ota/event_lines.hpp"
#include "runtime/utf8.hpp"
#include "support/fuzz_support.hpp"

using fuzz_support::expect;

namespace {

struct Reading {
    std::vector<std::string> events;
    bool failed = false;
};

// The body read whole, one line at a time.
Reading read_whole(std::string_view body) {
    Reading reading;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > ota::MAX_EVENT_LINE_BYTES || !runtime::is_utf8(line)) {
            reading.failed = true;
            return reading;
        }
        if (line.starts_with("data:")) {
            line.remove_prefix(5);
            if (line.starts_with(' ')) line.remove_prefix(1);
            reading.events.emplace_back(line);
        }
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<std::string> pieces;
    std::string body;
    while (provider.remaining_bytes() > 0) {
        pieces.push_back(provider.ConsumeRandomLengthString());
        body += pieces.back();
    }

    Reading split;
    ota::EventLines lines([&split](std::string text) { split.events.push_back(std::move(text)); });
    for (const std::string& piece : pieces) {
        if (!lines.take(piece)) {
            split.failed = true;
            break;
        }
    }
    if (!split.failed) split.failed = !lines.finish();

    const Reading whole = read_whole(body);
    expect(split.events == whole.events, "the same events as a line-by-line reading");
    expect(split.failed == whole.failed, "the same failure as a line-by-line reading");
    expect(split.failed == !lines.failure().empty(), "a failure has its text");
    expect(lines.saw_event() == !split.events.empty(), "an event was seen exactly when one was handed on");
    return 0;
}
