#pragma once
// The update driver's inbox message. The page bridge and the update event
// stream send these; the driver thread "ota" receives them.

#include <cstdint>
#include <string>
#include <variant>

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

}  // namespace ota
