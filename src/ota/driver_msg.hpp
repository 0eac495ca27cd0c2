#pragma once
// The update driver's inbox message. The page bridge and the update event
// stream send these; the driver thread "ota" receives them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>

#include "runtime/channel.hpp"

namespace ota {

// The page's update choices, with the numbers the driver receives.
enum class UiIn : std::uint8_t {
    Hello = 0,
    Update = 1,
    Restart = 2,
    Later = 3,
    Idle = 4,
    Busy = 5,
    Check = 6,
};

struct DriverMsg {
    // A choice the page made.
    struct Ui {
        UiIn code;
        bool operator==(const Ui&) const = default;
    };
    // The text of one "data:" line of the update service's event stream.
    struct Event {
        std::string text;
        bool operator==(const Event&) const = default;
    };
    // The event stream ended or could not be opened: check now.
    struct Poll {
        bool operator==(const Poll&) const = default;
    };

    std::variant<Ui, Event, Poll> value;

    bool operator==(const DriverMsg&) const = default;
};

// Bounds of the driver's inbox while the driver is busy.
inline constexpr std::size_t MAX_QUEUED_EVENTS = 64;
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 256;

// The inbox's admission. The event stream is fed by the network, so its
// messages coalesce: one waiting poll serves for any number, an event whose
// text repeats the last queued event's is left out (the driver ignores
// repeats anyway), and at most MAX_QUEUED_EVENTS events wait. No message
// joins a queue of MAX_QUEUED_MESSAGES. Any thread.
[[nodiscard]] bool admit_driver_msg(const std::deque<DriverMsg>& queued, const DriverMsg& message);

// The update driver's inbox, with that admission. Any thread.
[[nodiscard]] runtime::Channel<DriverMsg> create_driver_inbox();

}  // namespace ota
