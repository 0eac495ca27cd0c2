#pragma once
// The window runs once per data folder: the first copy holds an advisory
// lock on instance.lock for its whole life.

#include <chrono>
#include <filesystem>
#include <optional>

#include "runtime/fd.hpp"

namespace instance {

// How long a copy started by an update waits for the old copy to let go.
inline constexpr std::chrono::milliseconds AFTER_UPDATE_WAIT{20'000};
inline constexpr std::chrono::milliseconds AFTER_UPDATE_STEP{100};

// Opens (creating, never truncating) instance.lock in data_dir and takes an
// exclusive lock on it without waiting. The open file holds the lock until
// it is closed; nothing when another copy holds it or any step fails.
// Main thread, once.
[[nodiscard]] std::optional<runtime::Fd> lock_instance(const std::filesystem::path& data_dir);

// lock_instance, tried at once and then every `step` until `wait` has passed
// since the call; a try is made before every check of the deadline.
[[nodiscard]] std::optional<runtime::Fd> lock_instance_with_retry(const std::filesystem::path& data_dir,
                                                                  std::chrono::milliseconds wait = AFTER_UPDATE_WAIT,
                                                                  std::chrono::milliseconds step = AFTER_UPDATE_STEP);

}  // namespace instance
