#include "ota/stream.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ota/event_lines.hpp"
#include "ota/http_get.hpp"
#include "ota/log.hpp"
#include "runtime/threads.hpp"
#include "update_store/version.hpp"

namespace ota {
namespace {

using Clock = std::chrono::steady_clock;

// Back-off steps double up to 2^6 units, and the delay never exceeds 60 units.
constexpr std::uint32_t MAX_DOUBLINGS = 6;
constexpr std::int64_t MAX_BACKOFF_UNITS = 60;

struct StreamEnd {
    std::optional<std::string> failure;  // nothing for a normal end of the body
    bool saw_event = false;
};

std::string failure_text(const std::string& url, const GetFailure& failure, const EventLines& lines) {
    switch (failure.kind) {
    case GetFailure::Kind::Status: {
        std::string text = fmt::format("{}: status code {}", failure.final_url, failure.status);
        if (failure.redirects > 0) text += fmt::format(" (redirected from {})", url);
        return text;
    }
    case GetFailure::Kind::Stopped: return lines.failure();
    case GetFailure::Kind::Idle:
    case GetFailure::Kind::Client: break;
    }
    return fmt::format("{}: {}", url, failure.text);
}

// Opens the stream once and reads it to its end.
StreamEnd read_stream(const std::string& url, const runtime::Sender<DriverMsg>& inbox, const StreamTiming& timing) {
    EventLines lines([&inbox](std::string text) {
        // A driver that has ended is no reason to stop reading.
        (void)inbox.send(DriverMsg{DriverMsg::Event{std::move(text)}});
    });
    const BodySink sink = [&lines](std::string_view bytes) { return lines.take(bytes); };
    const auto done = http_get(url, {"Accept: text/event-stream"}, GetLimits{timing.connect, timing.idle}, sink);
    StreamEnd end;
    if (!done) {
        end.failure = failure_text(url, done.error(), lines);
    } else if (!lines.finish()) {
        end.failure = lines.failure();
    }
    // finish() may send one last event, so look only now.
    end.saw_event = lines.saw_event();
    return end;
}

}  // namespace

std::string stream_url(std::string_view base_url, std::string_view asset) {
    return fmt::format("{}/api/update/stream?asset={}&v={}", base_url, asset, update_store::APP_VERSION);
}

std::chrono::milliseconds backoff_delay(std::uint32_t failures, std::chrono::milliseconds unit) {
    const std::uint32_t doublings = std::min(failures == 0 ? 0 : failures - 1, MAX_DOUBLINGS);
    return unit * std::min<std::int64_t>(std::int64_t{1} << doublings, MAX_BACKOFF_UNITS);
}

std::uint32_t next_failure_count(std::uint32_t failures, Clock::duration lived, std::chrono::milliseconds long_lived) {
    if (lived > long_lived) return 0;
    return failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
}

void follow_update_stream(StreamClosure closure, StreamTiming timing) {
    const std::string url = stream_url(closure.base_url, closure.asset);
    std::uint32_t failures = 0;
    for (;;) {
        const Clock::time_point start = Clock::now();
        const StreamEnd end = read_stream(url, closure.inbox, timing);
        if (end.saw_event) failures = 0;
        // Only the first failure of a run is logged, so an unreachable
        // service leaves one line rather than one per attempt.
        if (end.failure && failures == 0) ota_log(fmt::format("push channel: {}", *end.failure));
        failures = next_failure_count(failures, Clock::now() - start, timing.long_lived);
        std::this_thread::sleep_for(backoff_delay(failures, timing.backoff_unit));
        if (!closure.inbox.send(DriverMsg{DriverMsg::Poll{}})) return;
    }
}

runtime::Result<void> start_update_stream(StreamClosure closure) {
    return runtime::try_spawn_detached_thread(
        "ota-push", [closure = std::move(closure)]() mutable { follow_update_stream(std::move(closure)); });
}

}  // namespace ota
