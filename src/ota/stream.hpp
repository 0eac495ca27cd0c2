#pragma once
// The update service's event stream, followed for the whole life of the
// process on the thread "ota-push": every "data:" line becomes an Event for
// the update driver; after every end of the stream the thread backs off and
// sends a Poll so that the driver checks at once.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ota/driver_msg.hpp"
#include "runtime/channel.hpp"
#include "runtime/result.hpp"

namespace ota {

struct StreamClosure {
    runtime::Sender<DriverMsg> inbox;
    std::string base_url;  // no trailing slash
    std::string asset;     // "linux-appimage" or "linux-deb"
};

// The stream's limits and back-off. Only tests change them.
struct StreamTiming {
    std::chrono::milliseconds connect{15000};
    // The service must send something at least this often to keep the stream.
    std::chrono::milliseconds idle{90000};
    // A stream that lasted longer than this starts the back-off afresh.
    std::chrono::milliseconds long_lived{60000};
    // The first back-off step; later ones double it up to 60 steps.
    std::chrono::milliseconds backoff_unit{5000};
};

// "{base_url}/api/update/stream?asset={asset}&v={APP_VERSION}", the asset
// inserted as it is.
[[nodiscard]] std::string stream_url(std::string_view base_url, std::string_view asset);

// How long to wait before polling after `failures` short-lived attempts in a
// row: one unit for 0 and 1, then doubling per attempt, at most 60 units
// (5, 5, 10, 20, 40, 80, 160, 300, 300 ... seconds).
[[nodiscard]] std::chrono::milliseconds backoff_delay(std::uint32_t failures,
                                                      std::chrono::milliseconds unit = StreamTiming{}.backoff_unit);

// The failure count after a stream that lasted `lived`: back to 0 after a
// long-lived one, otherwise one more (stopping at the largest count).
[[nodiscard]] std::uint32_t next_failure_count(std::uint32_t failures, std::chrono::steady_clock::duration lived,
                                               std::chrono::milliseconds long_lived = StreamTiming{}.long_lived);

// The thread body: follows the stream until a Poll can no longer be
// delivered (the driver's inbox is closed). Logs the first failure of each
// run of failures as "push channel: {}". Blocks on the network and on its
// back-off; runs on its own thread.
void follow_update_stream(StreamClosure closure, StreamTiming timing = {});

// Starts follow_update_stream on a detached thread named "ota-push". When no
// thread can be started, the closure is dropped and the error is the
// system's reason. Any thread.
[[nodiscard]] runtime::Result<void> start_update_stream(StreamClosure closure);

}  // namespace ota
