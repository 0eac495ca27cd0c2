#pragma once
// The port of the engine the window talks to, shared across threads.

#include <atomic>
#include <cstdint>
#include <memory>

namespace window_events {

// Only the window's event handler replaces the port; the page bridge, the
// navigation handler and the trial confirmation read it at each use. Any thread.
using PortCell = std::shared_ptr<std::atomic<std::uint16_t>>;

}  // namespace window_events
