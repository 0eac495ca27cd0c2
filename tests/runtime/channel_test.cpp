/*
 * Tests the runtime's Channel and OneShot. A Channel has many senders and one receiver, and a
 * OneShot is a single promise and future pair. The tests cover delivery order, closing when one
 * side is dropped, deadlines on receive, and an admission filter that drops values while the
 * channel stays open. The last test checks that every blocking receive refuses to run on the
 * thread driving the main loop, reporting the caller's location instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/threads.hpp"
#include "support/main_loop_probe.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough never to pass in a healthy test; reaching it means a hang.
constexpr auto FAR_DEADLINE = 30s;

// Four threads each send 100 values coded as thread * 1000 + i. The receive loop ends only when
// every sender copy is gone, which is why the original sender is moved into a block and destroyed
// there.
TEST(Channel, CollectsEveryValueFromManySendersThenReportsClosed) {
    auto [sender, receiver] = runtime::Channel<int>::create();
    std::vector<runtime::JoinHandle<void>> senders;
    for (int thread = 0; thread < 4; ++thread)
        senders.push_back(runtime::spawn_thread("sender", [thread, copy = sender] {
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(copy.send(thread * 1000 + i));
        }));
    { auto last = std::move(sender); }  // only the threads' copies remain

    // recv yields nullopt only once the queue is empty and no sender remains.
    std::vector<int> received;
    while (auto value = receiver.recv()) received.push_back(*value);
    for (auto& handle : senders) EXPECT_TRUE(handle.join().has_value());

    ASSERT_EQ(received.size(), 400u);
    // value / 1000 recovers the sending thread, so 2042 belongs to thread 2 at step 42.
    for (int thread = 0; thread < 4; ++thread) {
        std::vector<int> from_thread;
        std::ranges::copy_if(received, std::back_inserter(from_thread),
                             [thread](int value) { return value / 1000 == thread; });
        EXPECT_TRUE(std::ranges::is_sorted(from_thread));  // each sender's order is kept
        EXPECT_EQ(from_thread.size(), 100u);
    }
    EXPECT_TRUE(receiver.is_closed());
}

// While a sender is still alive, an empty channel waits out the whole deadline.
TEST(Channel, ReceiveWithADeadlineTimesOutOrGivesTheValue) {
    auto [sender, receiver] = runtime::Channel<std::string>::create();
    const auto start = Clock::now();
    EXPECT_EQ(receiver.recv_until(start + 50ms), std::unexpected(runtime::RecvError::Timeout));
    EXPECT_GE(Clock::now() - start, 50ms);

    ASSERT_TRUE(sender.send("ready"));
    EXPECT_EQ(receiver.recv_until(Clock::now() + FAR_DEADLINE), "ready");
}

TEST(Channel, ASenderSeesTheReceiverGone) {
    auto [sender, receiver] = runtime::Channel<int>::create();
    EXPECT_FALSE(sender.is_closed());
    { auto dropped = std::move(receiver); }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(1));
}

// The queued 7 still arrives after the sender is gone. Only then do Closed and nullopt appear, and
// well before the far deadline.
TEST(Channel, TheReceiverGetsQueuedValuesBeforeSeeingTheSendersGone) {
    auto [sender, receiver] = runtime::Channel<int>::create();
    ASSERT_TRUE(sender.send(7));
    { auto dropped = std::move(sender); }
    const auto start = Clock::now();
    EXPECT_EQ(receiver.recv_until(start + FAR_DEADLINE), 7);
    EXPECT_EQ(receiver.recv_until(start + FAR_DEADLINE), std::unexpected(runtime::RecvError::Closed));
    EXPECT_EQ(receiver.recv(), std::nullopt);
    EXPECT_LT(Clock::now() - start, 5s);
}

// The only sender is moved into the thread and destroyed there, which must wake the receiver
// blocked here.
TEST(Channel, AWaitingReceiverWakesWhenTheLastSenderGoesOnAnotherThread) {
    auto [sender, receiver] = runtime::Channel<int>::create();
    auto dropper =
        runtime::spawn_thread("dropper", [moved = std::move(sender)]() mutable { auto last = std::move(moved); });
    EXPECT_EQ(receiver.recv_until(Clock::now() + FAR_DEADLINE), std::unexpected(runtime::RecvError::Closed));
    EXPECT_TRUE(dropper.join().has_value());
}

// The admission sees the current queue and the new value, and send reports true even for a value
// it leaves out. -1 fails the sign test, and 3 is refused because two values are already queued.
// After both are received the queue is empty, so 4 is taken.
TEST(Channel, AnAdmissionLeavesValuesOutWithoutClosingTheChannel) {
    auto [sender, receiver] = runtime::Channel<int>::create(
        [](const std::deque<int>& queued, const int& value) { return queued.size() < 2 && value >= 0; });
    for (int value : {1, -1, 2, 3}) EXPECT_TRUE(sender.send(value)) << value;
    EXPECT_EQ(receiver.recv(), 1);
    EXPECT_EQ(receiver.recv(), 2);
    EXPECT_TRUE(sender.send(4));
    EXPECT_EQ(receiver.recv(), 4);
}

// join returns what the thread returned, here the result of set.
TEST(OneShot, DeliversTheAnswer) {
    auto [promise, future] = runtime::OneShot<int>::create();
    auto answerer = runtime::spawn_thread("answerer", [p = std::move(promise)]() mutable { return p.set(42); });
    EXPECT_EQ(future.wait_for(FAR_DEADLINE), 42);
    EXPECT_EQ(answerer.join(), true);
}

TEST(OneShot, ADroppedPromiseMeansNoAnswerAtOnce) {
    auto [promise, future] = runtime::OneShot<int>::create();
    { auto dropped = std::move(promise); }
    const auto start = Clock::now();
    EXPECT_EQ(future.wait_for(FAR_DEADLINE), std::unexpected(runtime::RecvError::Closed));
    EXPECT_LT(Clock::now() - start, 5s);
}

// A OneShot accepts only one answer, and the second set is refused.
TEST(OneShot, TimesOutWhileThePromiseIsHeld) {
    auto [promise, future] = runtime::OneShot<int>::create();
    EXPECT_EQ(future.wait_for(20ms), std::unexpected(runtime::RecvError::Timeout));
    EXPECT_TRUE(promise.set(1));
    EXPECT_FALSE(promise.set(2));  // spent
    EXPECT_EQ(future.wait(), 1);
}

TEST(OneShot, AnswerToAGoneFutureFails) {
    auto [promise, future] = runtime::OneShot<int>::create();
    { auto dropped = std::move(future); }
    EXPECT_FALSE(promise.set(1));
}

// The sender is dropped on return, but the queued 1 remains ready to receive.
runtime::Receiver<int> holding_a_value() {
    auto [sender, receiver] = runtime::Channel<int>::create();
    EXPECT_TRUE(sender.send(1));
    return std::move(receiver);
}

// The promise is dropped after setting, but the answer stays available to the future.
runtime::Future<int> answered() {
    auto [promise, future] = runtime::OneShot<int>::create();
    EXPECT_TRUE(promise.set(1));
    return std::move(future);
}

// Every receive may block, so the thread that runs the main loop never
// reaches one; the report names the receiving caller. A value is ready, so
// a receive that did not refuse would return at once.
TEST(Receives, RefuseToWaitOnTheThreadThatRunsTheMainLoop) {
    const std::pair<const char*, std::function<void()>> receives[] = {
        {"recv", [] { (void)holding_a_value().recv(); }},
        {"recv_until", [] { (void)holding_a_value().recv_until(Clock::now() + FAR_DEADLINE); }},
        {"wait", [] { (void)answered().wait(); }},
        {"wait_for", [] { (void)answered().wait_for(FAR_DEADLINE); }},
    };
    for (const auto& [name, receive] : receives) {
        // The report names this file, so the panic location is the caller of the receive, not the
        // channel code.
        const std::string report = test_support::panic_on_main_loop(receive);
        EXPECT_TRUE(report.starts_with("thread '<unnamed>' panicked at tests/runtime/channel_test.cpp:"))
            << name << report;
        EXPECT_TRUE(report.ends_with(":\nthe thread that runs the main loop must not wait here\n")) << name << report;
        receive();  // off the loop it takes the value
    }
}

}  // namespace
