#pragma once
// Polling a file that another process writes, for tests that cannot be told
// when it is done.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace test_support {

// Reads the file every 20 ms until its content passes `done` (a
// file that does not exist yet reads as ""), and returns that content. After
// the time-out it returns what it read last, so a failed check shows it.
[[nodiscard]] std::string wait_for_file_content(const std::filesystem::path& path,
                                                const std::function<bool(std::string_view)>& done,
                                                std::chrono::milliseconds timeout);

// The same, until the content contains text.
[[nodiscard]] std::string wait_for_file_text(const std::filesystem::path& path, std::string_view text,
                                             std::chrono::milliseconds timeout);

}  // namespace test_support
