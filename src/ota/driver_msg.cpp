/*
 * Decides which messages join the driver's inbox and is given to the channel as its admission
 * function by create_driver_inbox. A page choice is refused only when the queue is full.
 */
#include "ota/driver_msg.hpp"

namespace ota {

bool admit_driver_msg(const std::deque<DriverMsg>& queued, const DriverMsg& message) {
    if (queued.size() >= MAX_QUEUED_MESSAGES) return false;
    if (std::holds_alternative<DriverMsg::Ui>(message.value)) return true;
    bool poll_waits = false;
    std::size_t events = 0;
    const DriverMsg::Event* last_event = nullptr;
    for (const DriverMsg& waiting : queued) {
        poll_waits = poll_waits || std::holds_alternative<DriverMsg::Poll>(waiting.value);
        if (const auto* event = std::get_if<DriverMsg::Event>(&waiting.value)) {
            ++events;
            last_event = event;
        }
    }
    if (std::holds_alternative<DriverMsg::Poll>(message.value)) return !poll_waits;
    const auto& event = std::get<DriverMsg::Event>(message.value);
    // Example: with "a" the last queued event, another "a" is refused even if a poll is queued
    // after it, while "b" joins as long as fewer than 64 events wait.
    return events < MAX_QUEUED_EVENTS && !(last_event && last_event->text == event.text);
}

runtime::Channel<DriverMsg> create_driver_inbox() { return runtime::Channel<DriverMsg>::create(admit_driver_msg); }

}  // namespace ota
