#pragma once
// Waiting for something another thread or process does, for tests that
// cannot be told when it is done.

#include <chrono>
#include <functional>

namespace test_support {

// Polls the condition every 20 ms until it holds or the time-out passes;
// true when it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace test_support
