/*
 * Tests the rule that decides which messages enter the update driver's inbox, and the inbox that
 * applies it. admit_driver_msg is checked case by case against a queue snapshot and one new
 * message. The inbox is then flooded through its sender and drained with recv_until, to see that
 * repeated events and polls collapse into one of each.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "ota/driver_msg.hpp"

namespace {

using ota::DriverMsg;

const DriverMsg POLL{DriverMsg::Poll{}};
const DriverMsg HELLO{DriverMsg::Ui{ota::UiIn::Hello}};

DriverMsg event(std::string text) { return DriverMsg{DriverMsg::Event{std::move(text)}}; }

// Builds count events whose texts are prefix followed by 0, 1, 2 and so on. The texts all differ,
// so the last-event repeat rule never rejects one of them and only the queue limits decide.
std::deque<DriverMsg> events(std::size_t count, std::string_view prefix = "v") {
    std::deque<DriverMsg> queue;
    for (std::size_t i = 0; i < count; ++i) queue.push_back(event(fmt::format("{}{}", prefix, i)));
    return queue;
}

TEST(AdmitDriverMsg, CoalescesTheStreamsMessagesAndBoundsTheQueue) {
    const struct Case {
        const char* name;
        std::deque<DriverMsg> queued;
        DriverMsg message;
        bool admitted;
    } cases[] = {
        {"first poll", {}, POLL, true},
        {"second poll", {event("a"), POLL, HELLO}, POLL, false},
        {"poll after the last one was taken", {event("a")}, POLL, true},
        {"event", {}, event("a"), true},
        {"repeat of the last event", {event("a"), POLL}, event("a"), false},
        {"repeat of an older event", {event("a"), event("b")}, event("a"), true},
        {"event beyond the event limit", events(ota::MAX_QUEUED_EVENTS), event("new"), false},
        {"event below the event limit", events(ota::MAX_QUEUED_EVENTS - 1), event("new"), true},
        {"page choice among many events", events(ota::MAX_QUEUED_EVENTS), HELLO, true},
        {"page choice into a full queue", std::deque<DriverMsg>(ota::MAX_QUEUED_MESSAGES, HELLO), HELLO, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ota::admit_driver_msg(c.queued, c.message), c.admitted) << c.name;
}

TEST(DriverInbox, KeepsOneOfManyRepeatsAndPolls) {
    auto [sender, receiver] = ota::create_driver_inbox();
    // All 200000 sends must report success, even those the admission rule drops. The queue keeps
    // one event and one poll, because each later copy repeats the last event or finds a poll
    // already queued.
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(sender.send(event("0.2.0")));
        ASSERT_TRUE(sender.send(POLL));
    }
    ASSERT_TRUE(sender.send(HELLO));
    std::vector<DriverMsg> queued;
    while (auto message = receiver.recv_until(std::chrono::steady_clock::now())) queued.push_back(std::move(*message));
    EXPECT_EQ(queued, (std::vector<DriverMsg>{event("0.2.0"), POLL, HELLO}));
}

}  // namespace
